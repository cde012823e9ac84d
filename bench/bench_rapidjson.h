// The RapidJSON baseline the benchmarks share: read and write every message once.
#pragma once

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

// RapidJSON at its fastest: one value pool reused for every message, one output buffer.
class RapidJsonPass {
  public:
    RapidJsonPass() : pool_(poolBuffer_, sizeof poolBuffer_) {}
    RapidJsonPass(const RapidJsonPass &) = delete;
    RapidJsonPass &operator=(const RapidJsonPass &) = delete;

    void run(const std::vector<std::string> &texts) {
        for (const std::string &text : texts) {
            pool_.Clear();
            rapidjson::Document tree(&pool_);
            tree.Parse(text.c_str());
            out_.Clear();
            rapidjson::Writer<rapidjson::StringBuffer> writer(out_);
            tree.Accept(writer);
            benchmark::DoNotOptimize(out_.GetString());
        }
    }

  private:
    char poolBuffer_[1 << 16];
    rapidjson::MemoryPoolAllocator<> pool_;
    rapidjson::StringBuffer out_;
};
