#pragma once
// The navigation filter of the windows that show nothing but the program's own pages (the
// main window and the exam window): a page of another origin, in the window itself or in a
// window it asks for, is refused, and only its host is logged (an address may carry
// credentials or a token in its path and query).
#include <string>
#include <string_view>

namespace shell {

// True for an address of the program's own pages; anything else is refused and logged under
// `scope` as "refused navigation to " + the host.
bool own_pages_navigation(std::string_view scope, std::string_view address);

// The host of an address, as a refusal is logged: no path, query or credentials.
std::string address_host(std::string_view address);

}  // namespace shell
