// The sign-in form of the Tavrimeno room window: a new sign-in with the SMS
// code, or the login saved on this computer. Password and code live only in
// this form's state and are cleared once their request settles; saving the
// login is the native side's. Errors read as `describeError` texts.

import { useEffect, useRef, useState } from "preact/hooks";
import { describeError } from "../base/errors";
import { useSingleAction } from "../base/hooks";
import { useFirstAnswer } from "../base/first_answers";
import { requestWorkspace } from "../base/request";
import {
  DEFAULT_ENVIRONMENT,
  ENVIRONMENT_CHOICES,
  needsCode,
  readEnvironment,
  signInPayload,
  type Environment,
  type SavedLoginStatus,
  type SignInOutcome,
} from "./tavrimeno_room_model";

/** The environment choice of a Tavrimeno sign-in form; every form offers the same choices. */
export function EnvironmentChoice({ value, disabled, onChange }: { value: Environment; disabled: boolean; onChange: (environment: Environment) => void }) {
  return (
    <select name="environment" value={value} disabled={disabled} onChange={(e) => onChange(readEnvironment(e.currentTarget.value))}>
      {ENVIRONMENT_CHOICES.map((choice) => (
        <option key={choice.value} value={choice.value}>{choice.label}</option>
      ))}
    </select>
  );
}

export function TavrimenoSignIn({ onSignedIn }: { onSignedIn: (outcome: SignInOutcome) => void }) {
  const [saved, setSaved] = useState<SavedLoginStatus | null>(null);
  const [statusRead, setStatusRead] = useState(false);
  useFirstAnswer(statusRead);
  const [environment, setEnvironment] = useState<Environment>(DEFAULT_ENVIRONMENT);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(false);
  const [code, setCode] = useState("");
  const [challenge, setChallenge] = useState<SignInOutcome | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const open = useRef(true);

  const readStatus = () =>
    requestWorkspace<SavedLoginStatus>("tavrimeno/login/status").then(
      (status) => open.current && setSaved(status && typeof status === "object" ? status : null),
      () => open.current && setSaved(null),
    ).finally(() => open.current && setStatusRead(true));

  useEffect(() => {
    open.current = true;
    void readStatus();
    return () => {
      open.current = false;
    };
  }, []);

  /** Runs one request at a time; `settle` runs whatever the outcome (it clears the secrets). */
  const { busy, act } = useSingleAction({
    onStart: () => {
      setError("");
      setNotice("");
    },
    onFailure: (reason) => setError(describeError(reason).message),
  });

  const answered = (outcome: SignInOutcome | undefined) => {
    if (!outcome || !open.current) return;
    if (needsCode(outcome)) {
      setChallenge(outcome);
      return;
    }
    setChallenge(null);
    onSignedIn(outcome);
  };

  const signIn = async () => {
    const payload = signInPayload({ environment, email, password, remember });
    answered(await act(() => requestWorkspace<SignInOutcome>("tavrimeno/sign-in", payload), () => setPassword("")));
  };
  const verify = async () => {
    const typed = code;
    answered(await act(() => requestWorkspace<SignInOutcome>("tavrimeno/mfa", { code: typed }), () => setCode("")));
  };
  const resend = async () => {
    const outcome = await act(() => requestWorkspace<SignInOutcome>("tavrimeno/resend-mfa", {}));
    if (outcome && open.current) {
      setNotice("A new code is on its way.");
      answered(outcome);
    }
  };
  const cancel = async () => {
    await act(() => requestWorkspace("tavrimeno/login/cancel"), () => setCode(""));
    if (open.current) setChallenge(null);
  };
  const useSaved = async () => answered(await act(() => requestWorkspace<SignInOutcome>("tavrimeno/login/use", {})));
  const forget = async () => {
    const forgotten = await act(() => requestWorkspace("tavrimeno/login/forget"));
    if (forgotten !== undefined && open.current) setNotice("The saved login was removed from this computer.");
    await readStatus();
  };

  if (challenge) {
    const hint = typeof challenge.phone_hint === "string" && challenge.phone_hint !== "" ? challenge.phone_hint : null;
    return (
      <section class="tavrimeno-sign-in" data-step="code">
        <h2>Verification code</h2>
        <p>{hint ? `Enter the code sent by SMS to ${hint}.` : "Enter the code sent to your phone by SMS."}</p>
        {error && <p class="error" role="alert">{error}</p>}
        {notice && <p class="notice">{notice}</p>}
        <form onSubmit={(event) => (event.preventDefault(), void verify())}>
          <label>
            Code{" "}
            <input name="mfa-code" inputMode="numeric" autoComplete="one-time-code" value={code} disabled={busy} onInput={(e) => setCode(e.currentTarget.value)} />
          </label>
          <button type="submit" name="verify-code" disabled={busy}>Verify</button>
          <button type="button" name="resend-code" disabled={busy} onClick={() => void resend()}>Send a new code</button>
          <button type="button" name="cancel-sign-in" disabled={busy} onClick={() => void cancel()}>Cancel</button>
        </form>
      </section>
    );
  }

  return (
    <section class="tavrimeno-sign-in" data-step="form">
      <h2>Sign in to Tavrimeno</h2>
      {error && <p class="error" role="alert">{error}</p>}
      {notice && <p class="notice">{notice}</p>}
      {saved?.saved === true && (
        <p class="saved-login">
          Saved login{saved.username ? `: ${saved.username}` : ""}{saved.environment ? ` (${saved.environment})` : ""}{" "}
          <button type="button" name="use-saved-login" disabled={busy} onClick={() => void useSaved()}>Sign in with the saved login</button>
          <button type="button" name="forget-saved-login" disabled={busy} onClick={() => void forget()}>Forget it</button>
        </p>
      )}
      {saved?.available === false && saved.message && <p class="notice">{saved.message}</p>}
      <form onSubmit={(event) => (event.preventDefault(), void signIn())}>
        <label>
          Environment{" "}
          <EnvironmentChoice value={environment} disabled={busy} onChange={setEnvironment} />
        </label>
        <label>
          Email <input name="email" type="email" autoComplete="username" value={email} disabled={busy} onInput={(e) => setEmail(e.currentTarget.value)} />
        </label>
        <label>
          Password{" "}
          <input name="password" type="password" autoComplete="current-password" value={password} disabled={busy} onInput={(e) => setPassword(e.currentTarget.value)} />
        </label>
        <label>
          <input type="checkbox" name="remember" checked={remember} disabled={busy} onChange={(e) => setRemember(e.currentTarget.checked)} />
          Remember this login on this computer
        </label>
        <button type="submit" name="sign-in" disabled={busy}>Sign in</button>
      </form>
    </section>
  );
}
