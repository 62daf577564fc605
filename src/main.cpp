// The tessavin extension module: five loaders, each executing one embedded
// controller source in the caller's globals and returning its class.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "controller_sources.h"

namespace py = pybind11;

namespace {

// Replaces every occurrence of needle, left to right, never searching the
// text just inserted.  Builds the result in one sweep, so the cost is linear
// in the length of the text however many occurrences there are.
void string_replace(std::string &text, const std::string &needle, const std::string &replacement) {
    std::string::size_type found = text.find(needle);
    if (found == std::string::npos) {
        return;
    }
    std::string result;
    result.reserve(text.size());
    std::string::size_type position = 0;
    do {
        result.append(text, position, found - position);
        result.append(replacement);
        position = found + needle.size();
        found = text.find(needle, position);
    } while (found != std::string::npos);
    result.append(text, position, std::string::npos);
    text.swap(result);
}

const std::string backslash_quote = "\\\"";
const std::string quote = "\"";
const std::string placeholder = "origin_slash_quoate";

template <std::size_t N>
std::string restore(const std::string_view (&pieces)[N]) {
    std::string::size_type length = 0;
    for (const auto &piece : pieces) {
        length += piece.size();
    }
    std::string text;
    text.reserve(length);
    for (const auto &piece : pieces) {
        text.append(piece);
    }
    string_replace(text, backslash_quote, quote);
    string_replace(text, placeholder, backslash_quote);
    return text;
}

// Errors are not caught here: the caller sees the conversion's or the
// source's own exception.
template <std::size_t N>
py::object load(py::object arg, const std::string_view (&pieces)[N], const char *class_name) {
    py::dict ns(arg);  // the very dict, or dict(arg)
    std::string text = restore(pieces);
    // The running frame's globals, or __main__'s when no frame runs;
    // py::exec prepends the coding line and runs the text in file mode.
    py::exec(py::str(text), py::globals(), ns);
    return ns[class_name];
}

py::object load_coupon_controller_0(py::object ns) {
    return load(std::move(ns), controller_sources::coupon_controller, "CouponController");
}

py::object load_ruvo_controller_1(py::object ns) {
    return load(std::move(ns), controller_sources::ruvo_controller, "RuvoController");
}

py::object load_order_controller_2(py::object ns) {
    return load(std::move(ns), controller_sources::order_controller, "OrderController");
}

py::object load_user_controller_3(py::object ns) {
    return load(std::move(ns), controller_sources::user_controller, "UserController");
}

py::object load_wx_api_controller_4(py::object ns) {
    return load(std::move(ns), controller_sources::wx_api_controller, "WxApiController");
}

}  // namespace

PYBIND11_MODULE(tessavin, m) {
    m.doc() = "\n"
              "        tessavin plugin\n"
              "        -----------------------\n"
              "        .. currentmodule:: tessavin\n"
              "        .. autosummary::\n"
              "           :toctree: _generate\n"
              "           export_spell\n"
              "    ";
    m.def("load_coupon_controller_0", &load_coupon_controller_0, "load_coupon_controller_0");
    m.def("load_ruvo_controller_1", &load_ruvo_controller_1, "load_ruvo_controller_1");
    m.def("load_order_controller_2", &load_order_controller_2, "load_order_controller_2");
    m.def("load_user_controller_3", &load_user_controller_3, "load_user_controller_3");
    m.def("load_wx_api_controller_4", &load_wx_api_controller_4, "load_wx_api_controller_4");
    m.attr("__version__") = "16.0.0.9";
}
