/*
 * Checks the code tables that give names for nation, sex and finger codes, and finger codes for
 * names. A parameterised test covers named and unnamed codes, including negative and very large
 * ones. A sweep over nation codes 1 to 100 follows, then the reverse finger lookup.
 */
#include "U_CodeTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Lookup {
    const char* table;
    int code;
    const char* expected;
};

// Lets gtest print a failing parameter as its table and code.
void PrintTo(const Lookup& l, std::ostream* os) {
    *os << l.table << " " << l.code;
}

class CodeTableLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(CodeTableLookup, GivesTheNameOrEmptyText) {
    const Lookup& c = GetParam();
    const std::string table = c.table;
    // Any table name other than nation or sex goes to FingerName.
    const char* got = table == "nation" ? NationName(c.code) : table == "sex" ? SexName(c.code) : FingerName(c.code);
    // Even an unknown code must give a non-null empty text, never a null pointer.
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, CodeTableLookup,
                         ::testing::Values(Lookup{"nation", 1, "汉"}, Lookup{"nation", 29, "柯尔克孜"},
                                           Lookup{"nation", 43, "乌孜别克"}, Lookup{"nation", 56, "基诺"},
                                           Lookup{"nation", 57, ""}, Lookup{"nation", 60, ""}, Lookup{"nation", 96, ""},
                                           Lookup{"nation", 97, "其他"}, Lookup{"nation", 98, "外国血统"},
                                           Lookup{"nation", 99, ""}, Lookup{"nation", 100, ""}, Lookup{"nation", 0, ""},
                                           Lookup{"nation", 101, ""}, Lookup{"nation", -1, ""},
                                           Lookup{"nation", 1 << 30, ""}, Lookup{"sex", 0, "未知"},
                                           Lookup{"sex", 1, "男"}, Lookup{"sex", 2, "女"}, Lookup{"sex", 3, ""},
                                           Lookup{"sex", 9, ""}, Lookup{"sex", -1, ""},
                                           Lookup{"finger", 11, "右手拇指"}, Lookup{"finger", 15, "右手小指"},
                                           Lookup{"finger", 16, "左手拇指"}, Lookup{"finger", 20, "左手小指"},
                                           Lookup{"finger", 0, ""}, Lookup{"finger", 10, ""}, Lookup{"finger", 21, ""}),
                         [](const ::testing::TestParamInfo<Lookup>& info) {
                             // gtest names allow only letters, digits and underscores, so -1
                             // becomes minus1. For example, sex -1 gives sex_minus1.
                             return std::string(info.param.table) + "_" + (info.param.code < 0 ? "minus" : "") +
                                    std::to_string(info.param.code < 0 ? -info.param.code : info.param.code);
                         });

TEST(CodeTable, EveryNationCodeHasAnEntry) {
    // Codes 1-56, 97 and 98 are named; every other code of 1-100 is empty but present.
    for (int code = 1; code <= 100; ++code) {
        const bool named = code <= 56 || code == 97 || code == 98;
        EXPECT_EQ(std::string(NationName(code)).empty(), !named) << code;
    }
}

TEST(CodeTable, ReverseFingerLookupFindsExactNamesOnly) {
    EXPECT_EQ(FingerCode("左手小指"), 20);
    EXPECT_EQ(FingerCode("右手拇指"), 11);
    EXPECT_EQ(FingerCode("左手食指"), 17);
    // Each finger name from 11 to 20 must lead back to its code.
    for (int code = 11; code <= 20; ++code)
        EXPECT_EQ(FingerCode(FingerName(code)), code);
    EXPECT_EQ(FingerCode("左手小"), 0);
    // Only exact names match: a missing character or a trailing blank gives 0.
    EXPECT_EQ(FingerCode("左手小指 "), 0);
    EXPECT_EQ(FingerCode(""), 0);
    // A null name gives 0 rather than failing.
    EXPECT_EQ(FingerCode(nullptr), 0);
}

} // namespace
