// Holders that free a JSON tree or a growable text when they go out of scope, so every path out
// of a function lets go of it.
#pragma once

#include "simple_json/json.h"

// Owns one tree (json_free).
class JsonTree {
  public:
    JsonTree() = default;
    explicit JsonTree(JsonValue *tree) : tree_(tree) {}
    ~JsonTree() { json_free(tree_); }
    JsonTree(JsonTree &&other) noexcept : tree_(other.release()) {}
    JsonTree &operator=(JsonTree &&other) noexcept {
        reset(other.release());
        return *this;
    }
    JsonTree(const JsonTree &) = delete;
    JsonTree &operator=(const JsonTree &) = delete;

    JsonValue *get() const { return tree_; }
    // Frees the tree held and gives the place to fill, for functions that hand a tree out
    // through a pointer.
    JsonValue **out() {
        reset();
        return &tree_;
    }
    // Hands the tree over to the caller.
    JsonValue *release() {
        JsonValue *tree = tree_;
        tree_ = nullptr;
        return tree;
    }
    void reset(JsonValue *tree = nullptr) {
        json_free(tree_);
        tree_ = tree;
    }

  private:
    JsonValue *tree_ = nullptr;
};

// Owns one JsonOutput (json_output_free): written text or the reader's error text.
class JsonBuffer {
  public:
    JsonBuffer() = default;
    ~JsonBuffer() { json_output_free(&out_); }
    JsonBuffer(const JsonBuffer &) = delete;
    JsonBuffer &operator=(const JsonBuffer &) = delete;

    JsonOutput *get() { return &out_; }
    const char *text() const { return json_output_text(&out_); }
    size_t length() const { return out_.length; }
    // Hands the output over to the caller, who frees it; this holder is empty afterwards.
    JsonOutput release() {
        JsonOutput out = out_;
        out_ = JsonOutput{};
        return out;
    }

  private:
    JsonOutput out_{};
};
