// The provider dialog of a space's assistant: the provider and its models,
// the ChatGPT sign-in in the browser with its accounts, the Hugging Face
// token and the local engine's port. Tokens live only in this form's state
// and are cleared when their request settles.

import { useEffect, useRef, useState } from "preact/hooks";
import { useDialog } from "../ui/keys";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import {
  DIALOG_SIGN_IN_INTERVAL_MS,
  PROVIDERS,
  PROVIDER_NAMES,
  PendingPoll,
  currentSettings,
  signInPending,
  type AssistantHandle,
  type ChatGptAccount,
  type ModelEntry,
} from "./assistant";
import { enginePort, listOf } from "./model";
import { Feedback, useAction, type Action } from "./ui";

interface SignOutAnswer {
  revocation_confirmed?: boolean;
}

export function AiProviderDialog({ space, assistant, onClose }: { space: string; assistant: AssistantHandle; onClose: () => void }) {
  const { state, refresh, saveSettings } = assistant;
  const dialog = useDialog<HTMLElement>(onClose);
  const settings = currentSettings(state);
  const action = useAction();
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const [signInAddress, setSignInAddress] = useState("");
  const [token, setToken] = useState("");
  const [port, setPort] = useState("11434");

  // While a sign-in is pending the dialog reads the state every 1.5 s.
  const poll = useRef<PendingPoll | null>(null);
  useEffect(() => {
    poll.current = new PendingPoll(refresh, DIALOG_SIGN_IN_INTERVAL_MS);
    return () => poll.current?.stop();
  }, [refresh]);
  const pending = signInPending(state);
  useEffect(() => {
    poll.current?.update(pending);
    if (!pending) setSignInAddress("");
  }, [pending]);

  useEffect(() => setModels(null), [settings.provider]);

  const chooseProvider = (provider: string) => action.run(() => saveSettings({ provider }));
  const listModels = () =>
    action.run(async () => {
      const answer = await requestWorkspace<{ models?: ModelEntry[] }>("assistant/models", { space_id: space, provider: settings.provider });
      setModels(listOf<ModelEntry>(answer?.models));
    });
  const chooseModel = (model: string) => action.run(() => saveSettings({ model }));

  return (
    <section class="as-dialog" role="dialog" aria-label="AI provider" ref={dialog}>
      <header class="as-dialog-head">
        <h3>AI provider</h3>
        <button type="button" name="close-provider" onClick={onClose}>
          Close
        </button>
      </header>
      <fieldset class="as-providers">
        <legend>Provider</legend>
        {PROVIDERS.map((provider) => (
          <label key={provider}>
            <input
              type="radio"
              name="provider"
              value={provider}
              checked={settings.provider === provider}
              disabled={action.busy || state === undefined}
              onChange={() => void chooseProvider(provider)}
            />{" "}
            {PROVIDER_NAMES[provider]}
          </label>
        ))}
      </fieldset>

      <div class="as-models">
        <button type="button" name="list-models" disabled={action.busy || state === undefined} onClick={() => void listModels()}>
          List models
        </button>
        {models !== null &&
          (models.length === 0 ? (
            <p class="pw-empty">This provider offers no models yet.</p>
          ) : (
            <ul class="as-model-list">
              {models.map((model) => (
                <li key={model.id}>
                  <button
                    type="button"
                    name="model"
                    value={model.id}
                    aria-pressed={model.id === settings.model ? "true" : "false"}
                    disabled={action.busy}
                    onClick={() => void chooseModel(model.id)}
                  >
                    {model.name ?? model.id}
                  </button>
                </li>
              ))}
            </ul>
          ))}
      </div>

      {settings.provider === "chatgpt" && (
        <ChatGptSection space={space} assistant={assistant} action={action} pending={pending} signInAddress={signInAddress} setSignInAddress={setSignInAddress} />
      )}

      {settings.provider === "huggingface" && <HuggingFaceSection space={space} assistant={assistant} action={action} token={token} setToken={setToken} />}

      {settings.provider === "ollama" && <OllamaSection action={action} port={port} setPort={setPort} />}

      <Feedback action={action} />
    </section>
  );
}

/**
 * The ChatGPT sign-in: pending with the address to open, or the accounts with
 * sign-in, another account and sign-out.
 */
function ChatGptSection({
  space,
  assistant,
  action,
  pending,
  signInAddress,
  setSignInAddress,
}: {
  space: string;
  assistant: AssistantHandle;
  action: Action;
  pending: boolean;
  signInAddress: string;
  setSignInAddress: (address: string) => void;
}) {
  const { state, refresh } = assistant;
  const chatgpt = state?.chatgpt ?? {};
  const accounts = listOf<ChatGptAccount>(chatgpt.accounts);

  const startSignIn = (newAccount: boolean) =>
    action.run(async () => {
      const answer = await requestWorkspace<{ authorization_url?: string; browser_opened?: boolean }>("assistant/auth/start", {
        space_id: space,
        new_account: newAccount,
      });
      // The desktop stage opens the address in the browser; outside the
      // window, or when no browser could be opened, it is shown to copy.
      const opened = inNativeWindow() && answer?.browser_opened !== false;
      if (!opened && typeof answer?.authorization_url === "string") setSignInAddress(answer.authorization_url);
      await refresh();
    });
  const cancelSignIn = () =>
    action.run(async () => {
      await requestWorkspace("assistant/auth/cancel", { space_id: space });
      await refresh();
    });
  const chooseAccount = (account: string) =>
    action.run(async () => {
      await requestWorkspace("assistant/auth/account", { space_id: space, account });
      await refresh();
    });
  const signOut = () =>
    action.run(async () => {
      const answer = await requestWorkspace<SignOutAnswer>("assistant/auth/signout", { space_id: space });
      await refresh();
      return answer?.revocation_confirmed === false
        ? "Signed out on this computer. ChatGPT could not confirm that the session was revoked; you can end it in your OpenAI account settings."
        : "Signed out of ChatGPT.";
    });

  return (
    <div class="as-chatgpt">
      {pending ? (
        <div class="as-sign-in-pending" role="status">
          <p>Waiting for you to finish signing in to ChatGPT in your browser.</p>
          {signInAddress !== "" && (
            <p class="as-address">
              Open this address in your browser: <code>{signInAddress}</code>
            </p>
          )}
          <button type="button" name="cancel-sign-in" disabled={action.busy} onClick={() => void cancelSignIn()}>
            Cancel sign-in
          </button>
        </div>
      ) : (
        <>
          <p>{chatgpt.connected ? "ChatGPT is connected." : "ChatGPT is not connected."}</p>
          {accounts.length > 0 && (
            <label>
              Account{" "}
              <select
                name="account"
                value={chatgpt.selected ?? ""}
                disabled={action.busy}
                onChange={(event) => void chooseAccount((event.currentTarget as HTMLSelectElement).value)}
              >
                {chatgpt.selected ? null : <option value="">Choose an account</option>}
                {accounts.map((account) => (
                  <option key={account.id} value={account.id}>
                    {account.label ?? account.email ?? account.id}
                  </option>
                ))}
              </select>
            </label>
          )}
          <div class="pw-row">
            <button type="button" name="sign-in" disabled={action.busy} onClick={() => void startSignIn(false)}>
              Sign in with ChatGPT
            </button>
            {accounts.length > 0 && (
              <button type="button" name="add-account" disabled={action.busy} onClick={() => void startSignIn(true)}>
                Add another account
              </button>
            )}
            {chatgpt.connected && (
              <button type="button" name="sign-out" disabled={action.busy} onClick={() => void signOut()}>
                Sign out
              </button>
            )}
          </div>
        </>
      )}
      {typeof chatgpt.error === "string" && chatgpt.error !== "" && (
        <p class="error as-sign-in-error">{chatgpt.error}</p>
      )}
    </div>
  );
}

/** The Hugging Face token: saved, replaced or forgotten. */
function HuggingFaceSection({
  space,
  assistant,
  action,
  token,
  setToken,
}: {
  space: string;
  assistant: AssistantHandle;
  action: Action;
  token: string;
  setToken: (token: string) => void;
}) {
  const { state, refresh } = assistant;
  const saveToken = (event: Event) => {
    event.preventDefault();
    const value = token;
    void action.run(async () => {
      try {
        await requestWorkspace("assistant/huggingface", { space_id: space, token: value });
      } finally {
        setToken("");
      }
      await refresh();
      return "Hugging Face token saved.";
    });
  };
  const forgetToken = () =>
    action.run(async () => {
      await requestWorkspace("assistant/huggingface/forget", { space_id: space });
      await refresh();
      return "Hugging Face token forgotten.";
    });

  return (
    <form class="as-huggingface" onSubmit={saveToken}>
      <p class="as-hf-status" data-configured={state?.huggingface?.configured ? "1" : "0"}>
        {state?.huggingface?.configured ? "A Hugging Face token is saved." : "No Hugging Face token is saved."}
      </p>
      <div class="pw-row">
        <label>
          Hugging Face token
          <input
            type="password"
            name="hf-token"
            autocomplete="off"
            placeholder="hf_…"
            value={token}
            onInput={(event) => setToken((event.currentTarget as HTMLInputElement).value)}
          />
        </label>
        <button type="submit" name="save-token" disabled={action.busy || token === ""}>
          Save token
        </button>
        {state?.huggingface?.configured && (
          <button type="button" name="forget-token" disabled={action.busy} onClick={() => void forgetToken()}>
            Forget token
          </button>
        )}
      </div>
    </form>
  );
}

/** The port of the local Ollama engine to connect. */
function OllamaSection({ action, port, setPort }: { action: Action; port: string; setPort: (port: string) => void }) {
  const connectEngine = (event: Event) => {
    event.preventDefault();
    const chosen = enginePort(port);
    if (chosen === null) {
      action.fail("Enter a port between 1024 and 65535.");
      return;
    }
    void action.run(async () => {
      const answer = await requestWorkspace<{ connected?: boolean }>("ollama", { port: chosen });
      return answer?.connected === true ? "Ollama is connected." : "Ollama did not answer on this port. Start it and try again.";
    });
  };

  return (
    <form class="as-ollama pw-row" onSubmit={connectEngine}>
      <label>
        Ollama port{" "}
        <input
          name="ollama-port"
          inputMode="numeric"
          value={port}
          onInput={(event) => setPort((event.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <button type="submit" name="connect-ollama" disabled={action.busy}>
        Connect
      </button>
    </form>
  );
}
