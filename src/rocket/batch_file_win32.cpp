/*
 * Names the automation tool's script for Windows: a batch file.
 */
#include "rocket/rocket.h"

namespace kp::rocket::detail {

const char* batchFileName() { return "RunUAT.bat"; }

}  // namespace kp::rocket::detail
