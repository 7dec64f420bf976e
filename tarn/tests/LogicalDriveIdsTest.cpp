// The process-wide logical-drive id lists. Each test uses controller keys of its own, so the tests do not
// see each other's entries even when they run in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/LogicalDriveIds.h"

namespace {

LDPath pathOf(std::vector<uint8_t> bytes) {
    LDPath p{};
    p.length = static_cast<uint16_t>(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) p.path[i] = bytes[i];
    return p;
}

TEST(LogicalDriveIdKeys, ControllerKeyIsLowerCaseHexWithoutPadding) {
    EXPECT_EQ(tarnids::controllerKey(2, 0x1f, 0), "Adapter_2_1f_0");
    EXPECT_EQ(tarnids::controllerKey(0xAB, 0, 7), "Adapter_ab_0_7");
}

TEST(LogicalDriveIdKeys, PathKeyIsLengthAndEveryByteAsTwoDigits) {
    EXPECT_EQ(tarnids::pathKey(pathOf({0x01, 0x23})), "020123");
    EXPECT_EQ(tarnids::pathKey(pathOf({})), "00");
    // Paths that the plain "%x" text would make equal keep different keys.
    EXPECT_NE(tarnids::pathKey(pathOf({0x1, 0x23})), tarnids::pathKey(pathOf({0x12, 0x3})));
    EXPECT_NE(tarnids::pathKey(pathOf({0x1, 0x0})), tarnids::pathKey(pathOf({0x10})));
    // Bytes beyond the length do not count; a hostile length is read as 48.
    LDPath a = pathOf({1, 2});
    LDPath b = a;
    b.path[5] = 9;
    EXPECT_EQ(tarnids::pathKey(a), tarnids::pathKey(b));
    LDPath longPath = pathOf({});
    longPath.length = 500;
    EXPECT_EQ(tarnids::pathKey(longPath).size(), 2u + 2 * 48);
}

// A sequence of operations on one controller's list and what each answers.
struct IdStep {
    enum Op { Allocate, Release } op;
    std::vector<uint8_t> path;
    int expected;  // the id, or 1/0 for the release answer
};

struct IdCase {
    const char* name;
    std::vector<IdStep> steps;
};

class LogicalDriveIdAllocator : public ::testing::TestWithParam<IdCase> {};

TEST_P(LogicalDriveIdAllocator, AnswersInOrder) {
    const std::string key = std::string("Adapter_test_") + GetParam().name;
    int n = 0;
    for (const IdStep& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (step.op == IdStep::Allocate) {
            EXPECT_EQ(tarnids::allocate(key, pathOf(step.path)), step.expected);
        } else {
            EXPECT_EQ(tarnids::release(key, pathOf(step.path)) ? 1 : 0, step.expected);
        }
    }
}

using S = IdStep;
INSTANTIATE_TEST_SUITE_P(
    Cases, LogicalDriveIdAllocator,
    ::testing::Values(
        IdCase{"FirstPathsGetZeroOneTwo",
               {{S::Allocate, {1, 0}, 0}, {S::Allocate, {1, 1}, 1}, {S::Allocate, {1, 2}, 2}}},
        IdCase{"SamePathKeepsItsId",
               {{S::Allocate, {1, 0}, 0}, {S::Allocate, {1, 1}, 1}, {S::Allocate, {1, 0}, 0}, {S::Allocate, {1, 1}, 1}}},
        IdCase{"ReleasedIdIsGivenOutAgainSmallestFirst",
               {{S::Allocate, {1, 0}, 0},
                {S::Allocate, {1, 1}, 1},
                {S::Allocate, {1, 2}, 2},
                {S::Release, {1, 1}, 1},
                {S::Allocate, {1, 3}, 1},
                {S::Allocate, {1, 0}, 0},
                {S::Allocate, {1, 4}, 3}}},
        IdCase{"ReleaseOfUnknownPathAnswersFalse",
               {{S::Allocate, {1, 0}, 0}, {S::Release, {1, 7}, 0}, {S::Allocate, {1, 5}, 1}}},
        IdCase{"ReleaseTwiceAnswersFalseTheSecondTime",
               {{S::Allocate, {1, 0}, 0}, {S::Release, {1, 0}, 1}, {S::Release, {1, 0}, 0}}},
        IdCase{"PathsThatPrintAlikeGetDifferentIds",
               {{S::Allocate, {0x1, 0x23}, 0}, {S::Allocate, {0x12, 0x3}, 1}, {S::Allocate, {0x1, 0x23}, 0}}}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

TEST(LogicalDriveIdAllocatorControllers, SamePathOnTwoControllersGetsAnIdOnEach) {
    const LDPath path = pathOf({1, 0});
    EXPECT_EQ(tarnids::allocate("Adapter_two_a", path), 0);
    EXPECT_EQ(tarnids::allocate("Adapter_two_b", path), 0);
    EXPECT_EQ(tarnids::allocate("Adapter_two_b", pathOf({1, 1})), 1);
    EXPECT_TRUE(tarnids::release("Adapter_two_a", path));
    EXPECT_EQ(tarnids::allocate("Adapter_two_b", path), 0);
}

TEST(LogicalDriveIdAllocatorControllers, FullControllerAnswersNoIdAndRecordsNothing) {
    const std::string key = "Adapter_full";
    for (int i = 0; i < tarnids::kMaxIds; ++i) {
        ASSERT_EQ(tarnids::allocate(key, pathOf({2, uint8_t(i >> 8), uint8_t(i)})), i);
    }
    // No id is shared with a drive that holds one; the extra path is not recorded.
    EXPECT_EQ(tarnids::allocate(key, pathOf({3, 0})), tarnids::kNoId);
    EXPECT_FALSE(tarnids::release(key, pathOf({3, 0})));
    // A freed id goes to the next new path.
    EXPECT_TRUE(tarnids::release(key, pathOf({2, 0, 7})));
    EXPECT_EQ(tarnids::allocate(key, pathOf({3, 0})), 7);
}

TEST(NoSerialPageList, MarkedOnceAndPerController) {
    const LDPath drive = pathOf({1, 0, 0, 0, 4});
    EXPECT_FALSE(tarnids::hasNoSerialPage("Adapter_ns_a", drive));
    tarnids::markNoSerialPage("Adapter_ns_a", drive);
    tarnids::markNoSerialPage("Adapter_ns_a", drive);
    EXPECT_TRUE(tarnids::hasNoSerialPage("Adapter_ns_a", drive));
    EXPECT_FALSE(tarnids::hasNoSerialPage("Adapter_ns_b", drive));
    EXPECT_FALSE(tarnids::hasNoSerialPage("Adapter_ns_a", pathOf({1, 0, 0, 0, 5})));
}

}  // namespace
