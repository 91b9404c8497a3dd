#include "platform/linux/models/tokens_table.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::linux_platform::models {
namespace {

TEST(TokensTable, EachKindOfTokenIsWrittenAsTheDecoderReadsIt) {
    // 0 <unk>, 1 <s>, 2 </s>: nothing; 3 a byte token; 4 a word start; 5 no
    // token at all; 6 an added control token; 7 an added token over the
    // vocabulary's; 8 UTF-8 beyond ASCII.
    const std::string tokenizer = R"({"model":{"vocab":{"<unk>":0,"<s>":1,"</s>":2,"<0x0A>":3,
        "\u2581the":4,"x":7,"\u00e9t\u00e9":8}},
        "added_tokens":[{"id":6,"content":"<<ST_12>>"},{"id":7,"content":"ab"}]})";
    const auto table = tokensTableFromTokenizer(tokenizer);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table,
              "= 0\n= 1\n= 2\n"
              "Cg== 3\n"      // "\n"
              "IHRoZQ== 4\n"  // " the"
              "= 5\n= 6\n"
              "YWI= 7\n"      // "ab"
              "w6l0w6k= 8\n");
}

TEST(TokensTable, NoTableFromWhatIsNoTokenizer) {
    for (const char* text : {"", "not json", "[]", R"({"model":{}})", R"({"model":{"vocab":{}}})",
                             R"({"model":{"vocab":{"a":-1}}})", R"({"model":{"vocab":{"a":"1"}}})",
                             R"({"model":{"vocab":{"a":99999999}}})",
                             R"({"model":{"vocab":{"a":0}},"added_tokens":[{"id":1}]})"}) {
        EXPECT_FALSE(tokensTableFromTokenizer(text)) << text;
    }
}

}  // namespace
}  // namespace vantorel::linux_platform::models
