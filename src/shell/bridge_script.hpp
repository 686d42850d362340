#pragma once
#include <string_view>

namespace hz::shell {

// Name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandler = "hz";

// Page side of the bridge, run at document start in the app's top frame. It defines
// window.__HZ_BRIDGE__ = { invoke(cmd, args), listen(event, handler), channel(handler) }:
//  - invoke resolves with the command's JSON answer or rejects with the plain error text;
//  - channel(handler) gives an object that serialises as "__CHANNEL__:<id>" in invoke arguments;
//    handler receives {index, message} for each message, then {index, end: true} (index = count);
//    close() tells the core the page stopped listening;
//  - listen resolves to a function that stops listening.
std::string_view bridge_page_script();

}  // namespace hz::shell
