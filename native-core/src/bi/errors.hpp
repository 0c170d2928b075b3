// The errors of the BI vault and the BI dashboard client, one function per
// code, so each user text is written once. They travel as the shell's
// {code, message}; the underlying fault is never kept.
#pragma once

#include "core/error.hpp"

namespace tesmora::bi {

// The vault.
Error bi_store_error();
Error bi_vault_invalid();
Error bi_busy();
Error bi_vault_locked();

// The dashboard client.
Error bi_url_invalid();
Error bi_credentials_required();
Error bi_login_failed();
Error bi_rate_limited();
Error bi_forbidden();
Error bi_redirect_blocked();
Error bi_network();
Error bi_timeout();

}  // namespace tesmora::bi
