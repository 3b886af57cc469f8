#pragma once

namespace kp::build {

// Identity texts stamped into the executable when it is built.
extern const char* const ProductName;
extern const char* const CopyrightOwner;
extern const char* const CopyrightYears;
extern const char* const Version;
extern const char* const Host;
extern const char* const Date;

}  // namespace kp::build
