/*
 * Supplies the name of the batch script for POSIX builds.
 */
#include "rocket/rocket.h"

namespace kp::rocket::detail {

const char* batchFileName() { return "RunUAT.sh"; }

}  // namespace kp::rocket::detail
