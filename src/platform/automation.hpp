#pragma once
// Browser automation (WebDriver) of the program's own windows. Only test builds offer it;
// a release build never turns it on.
namespace platform {
void request_automation();
bool automation_requested();
}  // namespace platform
