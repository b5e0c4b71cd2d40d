/*
 * Maps the numeric codes of an identity card's nation, sex and finger fields to their UTF-8 names,
 * using fixed tables. One bounds-checked lookup serves all three and returns empty text for any
 * code outside a table. FingerCode gives the reverse map for fingers. The finger functions are
 * compiled only when CODETABLE_NO_FINGERS is undefined.
 */
#include "U_CodeTable.h"

#include <cstring>

namespace {

// Index = nation code; entry 0 is unused so that the code indexes directly.
const char* const NationTable[101] = {
    "",     "汉",   "蒙古",     "回",   "藏",     "维吾尔",   "苗",   "彝",       "壮",     "布依",   "朝鲜", "满",
    "侗",   "瑶",   "白",       "土家", "哈尼",   "哈萨克",   "傣",   "黎",       "傈僳",   "佤",     "畲",   "高山",
    "拉祜", "水",   "东乡",     "纳西", "景颇",   "柯尔克孜", "土",   "达斡尔",   "仫佬",   "羌",     "布朗", "撒拉",
    "毛难", "仡佬", "锡伯",     "阿昌", "普米",   "塔吉克",   "怒",   "乌孜别克", "俄罗斯", "鄂温克", "崩龙", "保安",
    "裕固", "京",   "塔塔尔",   "独龙", "鄂伦春", "赫哲",     "门巴", "珞巴",     "基诺",   "",       "",     "",
    "",     "",     "",         "",     "",       "",         "",     "",         "",       "",       "",     "",
    "",     "",     "",         "",     "",       "",         "",     "",         "",       "",       "",     "",
    "",     "",     "",         "",     "",       "",         "",     "",         "",       "",       "",     "",
    "",     "其他", "外国血统", "",     "",
};

const char* const SexTable[3] = {"未知", "男", "女"};

// first is the code of table[0]. With first 11, code 11 gives entry 0 and 20 gives entry 9, while
// 10 and 21 give "".
template <int N> const char* lookup(const char* const (&table)[N], int first, int code) {
    if (code < first || code - first >= N) return "";
    return table[code - first];
}

} // namespace

const char* NationName(int code) {
    // Code 0 and the codes with blank entries, 57 to 96, 99 and 100, yield "".
    return code == 0 ? "" : lookup(NationTable, 0, code);
}

const char* SexName(int code) {
    return lookup(SexTable, 0, code);
}

#ifndef CODETABLE_NO_FINGERS
namespace {
const char* const FingerTable[10] = {"右手拇指", "右手食指", "右手中指", "右手环指", "右手小指",
                                     "左手拇指", "左手食指", "左手中指", "左手环指", "左手小指"};
}

const char* FingerName(int code) {
    return lookup(FingerTable, 11, code);
}

// Matches the exact UTF-8 bytes. A null pointer or an unknown name returns 0, which no finger code
// uses.
unsigned char FingerCode(const char* utf8Name) {
    if (!utf8Name) return 0;
    for (int i = 0; i < 10; ++i)
        if (std::strcmp(FingerTable[i], utf8Name) == 0) return static_cast<unsigned char>(11 + i);
    return 0;
}
#endif
