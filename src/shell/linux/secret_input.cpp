#include "secret_input.hpp"

namespace kuredora::shell {

namespace {

using FilterKeyEvent = gboolean (*)(WebKitInputMethodContext*, GdkEventKey*);
using NotifySurrounding = void (*)(WebKitInputMethodContext*, const gchar*, guint, guint, guint);

// The context's own handlers, called for every field that holds no secret.
FilterKeyEvent own_filter_key_event = nullptr;
NotifySurrounding own_notify_surrounding = nullptr;

bool holds_secret(WebKitInputMethodContext* context) {
    return webkit_input_method_context_get_input_purpose(context) == WEBKIT_INPUT_PURPOSE_PASSWORD;
}

// Not filtered: the view then takes the key as typed, as it does without an input method.
gboolean filter_key_event(WebKitInputMethodContext* context, GdkEventKey* event) {
    if (holds_secret(context) || own_filter_key_event == nullptr) return FALSE;
    return own_filter_key_event(context, event);
}

// The text around the caret, which some input methods read to convert again what was typed.
void notify_surrounding(WebKitInputMethodContext* context, const gchar* text, guint length,
                        guint cursor_index, guint selection_index) {
    if (own_notify_surrounding == nullptr) return;
    if (holds_secret(context)) {
        own_notify_surrounding(context, "", 0, 0, 0);
        return;
    }
    own_notify_surrounding(context, text, length, cursor_index, selection_index);
}

}  // namespace

void keep_input_method_out_of_secrets(WebKitWebView* view) {
    WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view);
    if (context == nullptr) return;  // No input method at all.
    // The view's own context is of a class that WebKit keeps to itself: its handlers are
    // wrapped in its class, which serves this one view.
    WebKitInputMethodContextClass* own = WEBKIT_INPUT_METHOD_CONTEXT_GET_CLASS(context);
    if (own->filter_key_event != &filter_key_event) {
        own_filter_key_event = own->filter_key_event;
        own->filter_key_event = &filter_key_event;
    }
    if (own->notify_surrounding != &notify_surrounding) {
        own_notify_surrounding = own->notify_surrounding;
        own->notify_surrounding = &notify_surrounding;
    }
}

void let_only_the_view_hand_keys_to_ibus() {
    g_setenv("IBUS_DISABLE_SNOOPER", "1", TRUE);
}

void let_password_inputs_show_text(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "CSSInputSecurity") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace kuredora::shell
