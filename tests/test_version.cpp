// The version a host compiles against: the header's numbers are the
// project's version, and the string is made of them.
#include <string>

#include "host.h"

#if !(QUIRE_VERSION_MAJOR >= 0 && QUIRE_VERSION_MINOR >= 0 && QUIRE_VERSION_PATCH >= 0)
#error "the version numbers must be usable in #if"
#endif

TEST(Version, HeaderGivesTheProjectVersion) {
  EXPECT_STREQ(QUIRE_VERSION_STRING, QUIRE_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(QUIRE_VERSION_MAJOR) + "." + std::to_string(QUIRE_VERSION_MINOR) + "." +
                std::to_string(QUIRE_VERSION_PATCH),
            QUIRE_VERSION_STRING);
}

TEST(Version, HeaderNamesTheConfiguredProfile) {
  EXPECT_EQ(QUIRE_PORTING_PROFILE, QUIRE_CONFIGURED_PORTING);
}
