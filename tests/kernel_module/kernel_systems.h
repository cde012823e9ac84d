// Small rimu systems for the kernel tests, built in the target model.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel_session.h"
#include "tests/support/rpc_texts.h"
#include "tarnsim/model/rimu_builder.h"

// Builds the system; a failed build fails the test and gives an empty target.
inline std::unique_ptr<rimuhost::Inferior> KernelBuild(const rimuhost::RimuSystemBuilder &builder) {
    std::string error;
    std::unique_ptr<rimuhost::Inferior> target = builder.build(&error);
    if (target == nullptr) {
        ADD_FAILURE() << "the rimu system does not build: " << error;
        return std::make_unique<rimuhost::Inferior>();
    }
    return target;
}

inline rimuhost::RimuTaskSpec KernelTask(const std::string &name) {
    rimuhost::RimuTaskSpec task;
    task.name = name;
    return task;
}

// The host's evaluation of an integer expression over the target program.
inline uint64_t KernelEvaluate(const rimuhost::Inferior &target, const std::string &expression) {
    rimuhost::EvalValue value;
    std::string error;
    EXPECT_TRUE(target.evaluate(expression, &value, &error)) << expression << ": " << error;
    return value.value;
}

// Response members for an answer of a text or of a number, and for a refusal.
inline std::string KernelTextAnswer(const std::string &member, const std::string &text) {
    return "\"" + member + "\" : \"" + text + "\", \"return\" : 0";
}
inline std::string KernelNumberAnswer(const std::string &member, uint64_t number) {
    return "\"" + member + "\" : " + std::to_string(int64_t(number)) + ", \"return\" : 0";
}
inline std::string KernelStatusOnly(int32_t status) {
    return "\"return\" : " + std::to_string(status);
}
