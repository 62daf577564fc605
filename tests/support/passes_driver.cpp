// Runs the join and the two passes of src/main.cpp outside Python, on the
// pieces of a generated header, for the tests and the benchmark.
//   passes_driver replace TEXT NEEDLE REPLACEMENT   prints string_replace's result
//   passes_driver restore NAME                      prints controller NAME's restored text
//   passes_driver time SECONDS                      prints "NAME LENGTH NANOSECONDS" per restore,
//                                                   repeating each for at least SECONDS

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "main.cpp"

namespace {

struct Controller {
    const char *name;
    std::string (*restored)();
};

const Controller controllers[] = {
    {"coupon_controller", [] { return restore(controller_sources::coupon_controller); }},
    {"ruvo_controller", [] { return restore(controller_sources::ruvo_controller); }},
    {"order_controller", [] { return restore(controller_sources::order_controller); }},
    {"user_controller", [] { return restore(controller_sources::user_controller); }},
    {"wx_api_controller", [] { return restore(controller_sources::wx_api_controller); }},
};

void time_restores(double seconds) {
    using clock = std::chrono::steady_clock;
    const std::chrono::duration<double> budget(seconds);
    for (const auto &controller : controllers) {
        std::size_t length = 0;
        long runs = 0;
        const auto start = clock::now();
        std::chrono::duration<double, std::nano> elapsed{};
        do {
            length = controller.restored().size();
            ++runs;
            elapsed = clock::now() - start;
        } while (elapsed < budget);
        std::cout << controller.name << ' ' << length << ' ' << elapsed.count() / runs << '\n';
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "replace" && argc == 5) {
        std::string text = argv[2];
        string_replace(text, argv[3], argv[4]);
        std::cout << text;
        return 0;
    }
    if (mode == "restore" && argc == 3) {
        for (const auto &controller : controllers) {
            if (controller.name == std::string(argv[2])) {
                std::cout << controller.restored();
                return 0;
            }
        }
    }
    if (mode == "time" && argc == 3) {
        time_restores(std::atof(argv[2]));
        return 0;
    }
    std::cerr << "usage: passes_driver replace TEXT NEEDLE REPLACEMENT | restore NAME | time SECONDS\n";
    return 2;
}
