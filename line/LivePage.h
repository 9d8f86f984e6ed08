// The live page of the line, served at / by `serve`: one self-contained HTML document whose
// script asks /now.json about once a second and redraws in place.
#pragma once

#include <string>
#include <string_view>

namespace line {

// The whole document, UTF-8, with nonce="..." on its one <style> and its one <script>.
std::string livePage(std::string_view nonce);

}  // namespace line
