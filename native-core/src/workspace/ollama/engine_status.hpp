// The two questions asked of the local engine before a model is used: is the
// engine there and which models does it hold (ollama_status), and can this
// model do this job on this computer (ollama_check_model). Also the request
// path "ollama", through which the page connects the engine on a port.
//
// Threads: any thread; nothing here takes a lock. Callers that must not
// overlap other local engine work hold the workspace's local-engine permit
// around a check and the request that follows it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::workspace {

class LocalModelClient;  // workspace/ollama/local_model_client.hpp

// Reads the machine fresh at each call and answers an object shaped like the
// workspace's hardware probe; the engine code reads its "ram_available_gb"
// and "disk_free_gb" (gigabytes of 10^9 bytes; anything but a number counts
// as 0). The workspace passes its hardware probe of the data folder; tests
// pass a fixed object.
using HardwareProbe = std::function<nlohmann::json()>;

// What the model must be able to do.
enum class ModelUse { embedding, completion };

// The engine's status, never an error: {"connected": true, "models": the
// "models" of its tag list as given (null when absent), "port", "version":
// its "version" (null when absent)} when both the version and the model list
// were read; otherwise {"connected": false, "message": the text of the
// failure that stopped it, "models": [], "port"}. Both reads have the
// 3-second deadline.
nlohmann::json ollama_status(const LocalModelClient& client);

// Checks, in this order, that `model` passes validate_ollama_model_name(),
// that the engine lists it (first entry whose "name" is the model, else whose
// "model" is), that the memory `probe` reports (when above 0) covers
// size / 10^9 × 1.5 + 2 GB, that the engine does not serve it remotely, and
// that its capabilities (when listed) include the `use`. Answers the model's
// digest: the list entry's "digest" when it is a string, else the model
// name. Errors: `invalid_model` (nothing is sent), the errors of
// ollama_request(), `model_missing`, `insufficient_memory`, `remote_model`,
// `wrong_model`.
[[nodiscard]] Result<std::string> ollama_check_model(const LocalModelClient& client,
                                                     const HardwareProbe& probe, std::string_view model,
                                                     ModelUse use);

// The request path "ollama". Without data (`data` null) the reply is
// ollama_status(). With data (any JSON value) it first refuses with `busy`
// "Attendi la fine del lavoro locale." while the workspace's local-engine
// permit is held (`engine_permit_free` false; the permit is only looked at),
// then sets the port to the data's "port" when that is a non-negative JSON
// integer and to 11434 in every other case (`invalid_port` when out of
// range; the port is then unchanged), and replies with ollama_status().
[[nodiscard]] Result<nlohmann::json> handle_ollama_path(LocalModelClient& client,
                                                        const nlohmann::json* data,
                                                        bool engine_permit_free);

}  // namespace tesmora::workspace
