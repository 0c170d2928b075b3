// Every refusal of the interface modules: code "interface_update" and one
// English sentence for the user. The sentences are kept here so each is
// written once.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::ui_modules {

inline constexpr std::string_view kInterfaceUpdateCode = "interface_update";

// Error{"interface_update", message}.
inline Error interface_error(std::string_view message) { return Error::make(kInterfaceUpdateCode, message); }

namespace messages {
// Manifest rules.
inline constexpr std::string_view kKeyInvalid = "The publisher key is invalid.";
inline constexpr std::string_view kSignatureInvalid = "The interface signature is invalid.";
inline constexpr std::string_view kManifestInvalid = "The signed interface manifest is invalid.";
inline constexpr std::string_view kSignatureMismatch =
    "The interface signature does not match your trusted publisher.";
inline constexpr std::string_view kVersionInvalid = "Use a release version such as 1.0.1.";
inline constexpr std::string_view kBridgeMismatch =
    "This interface needs a different desktop bridge. Keep using the current interface.";
inline constexpr std::string_view kMetadataInvalid = "The interface package metadata is invalid or too large.";
inline constexpr std::string_view kFeedAddressInvalid = "Enter the publisher's HTTPS feed address.";
// open_interface_module creates its client with https_only off, so the HTTPS rule stated here
// rests on the address check, not on the client.
inline constexpr std::string_view kAddressNotAllowed =
    "Use HTTPS, without an embedded login or query. HTTP is allowed only for a loopback publisher.";
inline constexpr std::string_view kPackageAddressInvalid = "The package address is invalid.";
inline constexpr std::string_view kPackageOrigin =
    "The interface package must come from the configured publisher origin.";

// Module store.
inline constexpr std::string_view kCacheNotPrivate = "The interface cache must be a private local folder.";
inline constexpr std::string_view kClientFailed = "The interface update client could not start.";
inline constexpr std::string_view kProviderInvalid = "Choose a registered provider.";
inline constexpr std::string_view kLockNeedsReview = "The interface cache lock needs review.";
inline constexpr std::string_view kLockBusy =
    "Another desktop is finishing an interface update. Try again shortly.";
inline constexpr std::string_view kStateNeedsReview =
    "The saved interface settings need review. The current files were kept.";
inline constexpr std::string_view kNoTrust = "Configure a trusted interface publisher first.";
inline constexpr std::string_view kPackageChanged = "The cached interface has changed. Use the previous interface.";
inline constexpr std::string_view kDigestInvalid = "Choose an installed interface version.";
inline constexpr std::string_view kNotInstalled = "This interface version is not installed.";

// Release download.
inline constexpr std::string_view kPublisherUnavailable =
    "The interface publisher is unavailable. Your cached interface stays available.";
// When the release check fails, `check` copies the error's message into last_error and still saves
// and answers the state, so such a sentence reaches the user as part of the state.
inline constexpr std::string_view kAnswerNotBounded = "The publisher did not return a valid bounded interface package.";
inline constexpr std::string_view kDownloadTooLarge = "The interface download exceeds its size limit.";
inline constexpr std::string_view kDownloadStopped =
    "The interface download stopped. Your cached interface stays available.";
inline constexpr std::string_view kNotSignedManifest = "The publisher did not return a signed interface manifest.";
inline constexpr std::string_view kIntegrityFailed =
    "The downloaded interface failed its integrity check. Your current interface was kept.";

// Module actions.
inline constexpr std::string_view kOtherChannel = "Choose this publisher\u2019s update channel.";
// An unknown op is found only after the module lock is taken and the state is read, so a busy lock
// or an unreadable state is answered first.
inline constexpr std::string_view kUnknownAction = "Choose an available interface update action.";
// Covers text that is not base64 as well as a key that decodes to, say, 31 or 33 bytes.
// `configure` trims surrounding whitespace before decoding.
inline constexpr std::string_view kPublicKeyInvalid = "Paste the publisher's 32-byte public key in base64.";
// The trimmed base64 text is compared with the saved key: while a release is active, a new feed
// address with the same key passes and a different key is refused.
inline constexpr std::string_view kKeyChangeWhileActive =
    "Return to the built-in interface before changing its trusted publisher.";
// This sentence and those after it are saved in last_error by `boot` and `fail`, which then answer
// the state rather than an Error. After 60 elapsed seconds the release is still kept; at 61 the
// previous one is restored.
inline constexpr std::string_view kUnconfirmedRestored =
    "The last interface did not confirm it had opened. Restored the previous interface.";
// `boot` takes the release out of `staged` before reading its package, so one that fails here is
// not tried again at the next boot.
inline constexpr std::string_view kStagedChanged =
    "The downloaded interface changed before activation. Kept the current interface.";
// The check behind this runs last in `boot`, so it replaces a sentence set earlier in the same
// call and also covers a release activated a moment before.
inline constexpr std::string_view kActiveFailedVerification =
    "The cached interface failed verification. Restored the previous interface.";
// Set only when the sha256 sent with `fail` equals the active digest; a late report about another
// release leaves the state untouched.
inline constexpr std::string_view kCouldNotStart = "The new interface could not start. Restored the previous interface.";
}  // namespace messages

}  // namespace tesmora::workspace::ui_modules
