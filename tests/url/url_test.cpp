#include "url/url.hpp"

#include <gtest/gtest.h>

namespace quelt::url {
namespace {

TEST(Url, Placeholder) { EXPECT_TRUE(parse("https://a.invalid/").has_value()); }

}  // namespace
}  // namespace quelt::url
