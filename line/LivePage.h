// The live page of the line, served at `/` by `KOVRA5120_GPIO_Line.exe serve`: a tile per place of
// the rack that changes as the boards do, with today's figures and the burn-in's verdict above.
// One self-contained document: its style and its script are inside it and carry the response's
// nonce, so that a Content-Security-Policy that allows nothing else still runs them. The script
// asks /now.json about once a second and redraws the same document in place; every text it
// shows from the database goes in as text, never as markup.
#pragma once

#include <string>
#include <string_view>

namespace line {

// The whole HTML document, UTF-8. `nonce` is the CSP nonce of this response (base64); it goes on
// the page's one <style> and one <script>.
std::string livePage(std::string_view nonce);

}  // namespace line
