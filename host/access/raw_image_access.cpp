// A stop saved as raw memory images and the text of "info all-registers".
#include "host/access/raw_image_access.h"

#include "host/access/register_text.h"
#include "host/dump/file_bytes.h"

namespace rimuhost {

namespace {

bool readFile(const std::string &path, std::string *out, std::string *error) {
    FileReadFailure failure;
    if (!readRegularFile(path, out, &failure)) {
        *error = path + ": " + failure.what;
        return false;
    }
    return true;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out += text;
    out += '"';
    return out;
}

} // namespace

// The first colon divides the text, so the path may contain more of them. out is written only on
// success.
bool parseRawImageArgument(std::string_view text, RawImage *out, std::string *error) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        *error = quoted(text) + " is not ADDRESS:FILE";
        return false;
    }
    std::string_view number = text.substr(0, colon);
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal and refused at the
    // "x".
    if (number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        number.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    for (char c : number) {
        int digit = (c >= '0' && c <= '9')                ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
        // Tests before multiplying that value * base + digit stays within 32 bits. For 4294967295
        // the last step has value 429496729 and limit (4294967295 - 5) / 10 = 429496729, so it
        // passes; a final 6 lowers the limit to 429496728 and fails. A bad digit is caught first,
        // so -1 is never converted to unsigned.
        if (digit < 0 || value > (UINT32_MAX - static_cast<uint64_t>(digit)) / base) {
            *error = quoted(text.substr(0, colon)) + " is not an address of the 32-bit space";
            return false;
        }
        value = value * base + static_cast<uint64_t>(digit);
    }
    out->addr = value;
    out->path = std::string(text.substr(colon + 1));
    return true;
}

bool RawImageAccess::open(const std::vector<RawImage> &images, const std::string &registersPath,
                          std::string *error) {
    name_ = images.empty() ? registersPath : images.front().path;
    clearDump();
    contents_.clear();
    if (images.empty()) {
        *error = "no memory image is given";
        return false;
    }
    for (const RawImage &image : images) {
        std::string bytes;
        if (!readFile(image.path, &bytes, error)) {
            return false;
        }
        // addRegion accepts empty bytes silently, so an empty file has to be refused here.
        if (bytes.empty()) {
            *error = image.path + ": is empty";
            return false;
        }
        // The string is stored before its region is made, because the region points into the
        // stored one. The deque does not move it when later images are added.
        contents_.push_back(std::move(bytes));
        // With name_ equal to the region's own name, addRegion's overlap message gives the file
        // once instead of twice.
        name_ = image.path;
        if (!addRegion(image.addr, contents_.back(), image.path, error)) {
            return false;
        }
    }
    std::string text;
    if (!readFile(registersPath, &text, error)) {
        return false;
    }
    RegisterText registers;
    std::string why;
    if (!parseRegisterText(text, &registers, &why)) {
        *error = registersPath + ": " + why;
        return false;
    }
    for (int r = 0; r < kRegCount; ++r) {
        // Registers missing from the text stay unset, so reading them fails rather than giving
        // zero.
        if (registers.present[static_cast<size_t>(r)]) {
            setRegister(r, registers.values[static_cast<size_t>(r)]);
        }
    }
    // Messages about the whole dump name its first image.
    name_ = images.front().path;
    return true;
}

} // namespace rimuhost
