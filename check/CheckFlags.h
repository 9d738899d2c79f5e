#pragma once

#include "check/CheckOptions.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sitelark {

/// What the command line gives before it becomes CheckOptions.
struct Flags {
    CLI::Option* resume = nullptr;
    CLI::Option* recheck = nullptr;
    CLI::Option* report_only = nullptr;
    bool resume_flag = false;
    std::string recheck_value;
    bool report_only_flag = false;
    std::vector<std::string> dbs;
    std::string cache_max_age;
    std::string external = "check";
    std::string robots = "obey";
    std::int64_t retry_after = 0;
    std::int64_t time_limit = 0;
    double timeout = 3;
    std::vector<std::string> fail_on{"4xx", "5xx", "failed", "other"};
    std::string accept;
    bool no_anchors = false;
    bool no_proxy_environment = false;
    std::string format;
};

/// Defines every flag of sitelark-check on `app` (with its help, footer, --version and the
/// TOML config file), each writing into `o` or, where the value needs a check across flags
/// first, into `f`. Main thread.
void add_check_flags(CLI::App& app, CheckOptions& o, Flags& f);

/// RE2's complaint about `pattern`, naming it; "" when RE2 accepts it. Any thread.
std::string pattern_problem(const std::string& pattern);

}  // namespace sitelark
