#include <gtest/gtest.h>

#include <string>

#include "ZelkaClient.h"

namespace {

TEST(FormField, Defaults) {
  ZelkaFormField* field = ZelkaFormFieldConstructDefaultNative();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(ZelkaFormFieldGettypeNative(field), 0);
  EXPECT_EQ(ZelkaFormFieldGetsizeNative(field), 1);
  EXPECT_EQ(ZelkaFormFieldGetmaxlengthNative(field), 512);
  EXPECT_EQ(ZelkaFormFieldGetrowsNative(field), 5);
  EXPECT_EQ(ZelkaFormFieldGetcolsNative(field), 50);
  EXPECT_TRUE(ZelkaFormFieldGetmultipleNative(field));
  EXPECT_EQ(ZelkaFormFieldGetwrapNative(field), 0);
  EXPECT_STREQ(ZelkaFormFieldGetnameNative(field), "");
  EXPECT_STREQ(ZelkaFormFieldGetvalueNative(field), "");
  JexSizeT count = 99;
  const ZelkaFormFieldOption** array =
      ZelkaFormFieldGetoptionsArrayNative(ZelkaFormFieldGetoptionsNative(field), &count);
  EXPECT_EQ(count, 0u);
  ZelkaFormFieldFreeoptionsArrayNative(array, 0);
  ZelkaFormFieldDestructNative(field);
}

TEST(FormField, OptionsCopyAndReplace) {
  ZelkaFormField* field = ZelkaFormFieldConstructDefaultNative();
  ZelkaFormFieldOption* options[3];
  for (int i = 0; i < 3; ++i) {
    options[i] = ZelkaFormFieldOptionConstructDefaultNative();
    ZelkaFormFieldOptionSetvalueNative(options[i], ("v" + std::to_string(i)).c_str());
    ZelkaFormFieldOptionSetselectedNative(options[i], i == 1);
  }
  ZelkaFormFieldSetoptionsNative(field, options, 3);
  ZelkaFormField* copy = ZelkaFormFieldConstructCopyNative(field);
  JexSizeT count = 0;
  const ZelkaFormFieldOption** array =
      ZelkaFormFieldGetoptionsArrayNative(ZelkaFormFieldGetoptionsNative(copy), &count);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(ZelkaFormFieldOptionGetvalueNative(array[2]), "v2");
  EXPECT_TRUE(ZelkaFormFieldOptionGetselectedNative(array[1]));
  ZelkaFormFieldFreeoptionsArrayNative(array, (int32_t)count);
  // Setting replaces: two options become one.
  ZelkaFormFieldSetoptionsNative(field, options, 2);
  ZelkaFormFieldSetoptionsNative(field, options + 2, 1);
  array = ZelkaFormFieldGetoptionsArrayNative(ZelkaFormFieldGetoptionsNative(field), &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(ZelkaFormFieldOptionGetvalueNative(array[0]), "v2");
  ZelkaFormFieldFreeoptionsArrayNative(array, (int32_t)count);
  for (ZelkaFormFieldOption* o : options) ZelkaFormFieldOptionDestructNative(o);
  ZelkaFormFieldDestructNative(copy);
  ZelkaFormFieldDestructNative(field);
}

}  // namespace
