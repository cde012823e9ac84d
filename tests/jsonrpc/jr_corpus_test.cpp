// Every file of a JSON conformance corpus, bare and as request parameters, gets a whole response.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os_aware/jsonrpc/jr_dispatch.h"

namespace {
JsonValue *Fixed(JsonValue *) {
    return json_new_string("fixed");
}

// The response must itself be one JSON-RPC object with a result or an error.
void ExpectWholeResponse(const char *response, const std::string &what) {
    ASSERT_NE(response, nullptr) << what;
    JsonOutput error{};
    JsonValue *tree = json_parse(response, &error);
    ASSERT_NE(tree, nullptr) << what << ": " << json_output_text(&error) << "\n" << response;
    EXPECT_EQ(tree->kind, JSON_OBJECT) << what;
    JsonValue *member = nullptr;
    EXPECT_TRUE(json_object_get(tree, "jsonrpc", &member)) << what;
    EXPECT_TRUE(json_object_get(tree, "result", &member) || json_object_get(tree, "error", &member))
        << what;
    json_free(tree);
    json_output_free(&error);
}

TEST(Corpus, EveryFileGetsOneWholeResponse) {
    const std::filesystem::path folder =
        std::filesystem::path(RIMU_TESTDATA_DIR) / "JSONTestSuite" / "test_parsing";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "corpus folder " << folder << " is absent";
    JrBindingsCreate();
    JrBindMethod("fixed", Fixed);
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The dispatcher sees a text: everything up to the first NUL.
        std::string text = bytes.c_str();
        std::string name = entry.path().filename().string();
        ExpectWholeResponse(OSA_Client_CmdParser(text.c_str()), name + " (bare)");
        std::string request =
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"fixed\",\"params\":" + text + "}";
        ExpectWholeResponse(OSA_Client_CmdParser(request.c_str()), name + " (params)");
        ++files;
    }
    EXPECT_GT(files, 0);
    JrBindingsDestroy();
}
} // namespace
