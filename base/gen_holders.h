// Holders that free a text or block of the shared allocator when they go out of scope, so every
// path out of a function lets go of it.
#pragma once

#include "base/gen.h"

// Owns one text (or any block) from gen_alloc, gen_strdup, gen_asprintf and the like.
class GenText {
  public:
    GenText() = default;
    explicit GenText(char *text) : text_(text) {}
    ~GenText() { gen_free(text_); }
    GenText(GenText &&other) noexcept : text_(other.release()) {}
    GenText &operator=(GenText &&other) noexcept {
        reset(other.release());
        return *this;
    }
    GenText(const GenText &) = delete;
    GenText &operator=(const GenText &) = delete;

    char *get() const { return text_; }
    // Frees the text held and gives the place to fill, for functions that hand a text out
    // through a pointer.
    char **out() {
        reset();
        return &text_;
    }
    // Hands the text over to the caller.
    char *release() {
        char *text = text_;
        text_ = nullptr;
        return text;
    }
    void reset(char *text = nullptr) {
        gen_free(text_);
        text_ = text;
    }

  private:
    char *text_ = nullptr;
};
