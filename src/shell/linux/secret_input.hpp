#pragma once

#include <webkit2/webkit2.h>

namespace kuredora::shell {

// Keeps the input method out of the page's secret fields, its password inputs, whether they
// show their text or not. The view's input-method context hands every key of a focused field to
// the input method (IBus and the like), a password input's too, where the engine is only asked
// to pass the keys back; and a Japanese one in kana mode composes the keys of any other field
// (「ｍｚぱっｓ５」 for mzpass5), shows them in its candidate window and learns them in a history
// that every program shares. Here the keys of a password input go straight to the page, and the
// input method is never told its text. Compose and dead keys do not combine there either, as
// that too is the input method's work. Safe to call more than once.
void keep_input_method_out_of_secrets(WebKitWebView* view);

// Stops IBus watching the keys of the whole program from GTK's key snooper, where it takes them
// before any field is asked (a password input's included); its input context then sees only
// the keys the view hands it. Before GTK starts: the module reads this when it loads.
void let_only_the_view_hand_keys_to_ibus();

// Lets the page show a password input's text (CSS `input-security: none`), which is how it
// shows a secret in clear while keeping it a password input for the input method. The engine
// has the property behind a switch that is off by default.
void let_password_inputs_show_text(WebKitSettings* settings);

}  // namespace kuredora::shell
