#pragma once
// What start-up needs from the configuration, in the order it uses it:
//
//   auto loaded = config::load_config();                  // config_file.hpp
//   if (!loaded) {
//       if (loaded.error().kind == config::ConfigLoadErrorKind::NotFound) {
//           auto path = config::write_config_template();   // config_template.hpp
//           ... on success print the first-run lines and call load_config() again ...
//       }
//   }
//   auto account = config::select_account(app_config, account_flag);  // accounts.hpp
//
// Every error is a finished message text; start-up prints it (made one line for --json).

#include "config/accounts.hpp"
#include "config/config_file.hpp"
#include "config/config_template.hpp"
