// A plain live page until the line's own tiles are in: /now.json shown as text, asked again
// every second.
#include "LivePage.h"

namespace line {

std::string livePage(std::string_view nonce) {
    const std::string n(nonce);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>The line live</title>"
           "<style nonce=\"" + n + "\">body{font:14px monospace;margin:1em}</style></head><body><pre id=\"now\"></pre>"
           "<script nonce=\"" + n + "\">"
           "async function ask(){try{const r=await fetch('/now.json',{cache:'no-store'});"
           "document.getElementById('now').textContent=JSON.stringify(await r.json(),null,2);}catch(e){}}"
           "ask();setInterval(ask,1000);</script></body></html>\n";
}

}  // namespace line
