// libFuzzer target: the remote protocol's streaming parser, fed the input in pieces whose
// sizes the first byte picks, with a small size limit, and the binary and hex decoders.
#include "host/access/rsp_packet.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 16;
    std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    rimuhost::rsp::PacketParser parser(256);
    rimuhost::rsp::Event event;
    for (size_t at = 0; at < input.size(); at += piece) {
        parser.feed(input.substr(at, piece));
        while (parser.next(&event)) {
            if (event.kind == rimuhost::rsp::EventKind::Packet && event.payload.size() > 256) {
                __builtin_trap(); // the limit holds after run-length too
            }
            std::string bytes;
            if (rimuhost::rsp::unescapeBinary(event.payload, &bytes) &&
                rimuhost::rsp::escapeBinary(bytes).size() < bytes.size()) {
                __builtin_trap();
            }
            rimuhost::rsp::hexDecodeText(event.payload, &bytes);
        }
    }
    return 0;
}
