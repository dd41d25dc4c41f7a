// Sign in or create an account; or go on without one.

import { useState } from "react";
import { errorText } from "../../shared/bridge";
import { defaultApiUrl } from "../../shared/contracts/product";
import { normalizeApiUrl } from "../cloud/apiUrl";
import { isNetworkFailure } from "../cloud/errors";
import { signIn, type WebSession } from "../cloud/session";
import { Button, Card, ErrorLine, Field, TextInput } from "../../shared/ui/kit";
import { useControllerState } from "./controllerContext";
import { Orb } from "./Orb";
import { forPerson } from "../../shared/words";

export function SignIn({
  onSignedIn,
  onOffline,
}: {
  onSignedIn: (session: WebSession) => Promise<void>;
  onOffline: () => void;
}) {
  const { prefs } = useControllerState();
  const [mode, setMode] = useState<"login" | "register">("login");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [apiUrl, setApiUrl] = useState(prefs.apiUrl);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const register = mode === "register";

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    setError(null);
    const address = normalizeApiUrl(apiUrl);
    if (!address.ok) return setError(address.message);
    setBusy(true);
    try {
      const fields = register ? { name, email, password } : { email, password };
      const session = await signIn(address.apiUrl, mode, fields);
      await onSignedIn(session);
    } catch (failure) {
      setError(
        isNetworkFailure(failure)
          ? `Cannot reach ${apiUrl}. Check the server address and your connection.`
          : errorText(failure),
      );
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-6 bg-surface px-4 py-8 text-fg">
      <header className="flex flex-col items-center gap-2">
        <Orb state="idle" size={72} />
        <h1 className="font-display text-3xl font-semibold">Tessik</h1>
        <p className="text-fg-muted">{forPerson("Talk to your Mac.")}</p>
      </header>
      <div className="w-full max-w-sm">
        <Card title={register ? "Create your account" : "Sign in"}>
          <form className="flex flex-col gap-3" onSubmit={submit} noValidate={false}>
            {register && (
              <Field label="Name">
                {({ id }) => (
                  <TextInput
                    id={id}
                    required
                    maxLength={120}
                    autoComplete="name"
                    value={name}
                    onChange={(e) => setName(e.target.value)}
                  />
                )}
              </Field>
            )}
            <Field label="Email">
              {({ id }) => (
                <TextInput
                  id={id}
                  type="email"
                  required
                  autoComplete="email"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                />
              )}
            </Field>
            <Field label="Password" hint={register ? "At least 8 characters." : undefined}>
              {({ id, describedBy }) => (
                <TextInput
                  id={id}
                  type="password"
                  required
                  minLength={register ? 8 : 1}
                  aria-describedby={describedBy}
                  autoComplete={register ? "new-password" : "current-password"}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              )}
            </Field>
            <details open={apiUrl !== defaultApiUrl} className="text-sm">
              <summary className="cursor-pointer text-fg-muted">Server</summary>
              <div className="mt-2">
                <Field
                  label="API URL"
                  hint="Change only for a self-hosted or development server. https is required except for localhost."
                >
                  {({ id, describedBy }) => (
                    <TextInput
                      id={id}
                      required
                      aria-describedby={describedBy}
                      value={apiUrl}
                      onChange={(e) => setApiUrl(e.target.value)}
                    />
                  )}
                </Field>
              </div>
            </details>
            <Button type="submit" variant="primary" disabled={busy}>
              {busy ? "Please wait…" : register ? "Create account" : "Sign in"}
            </Button>
            <ErrorLine text={error} />
          </form>
          <Button variant="ghost" size="sm" onClick={() => setMode(register ? "login" : "register")}>
            {register ? "Have an account? Sign in" : "New here? Create an account"}
          </Button>
        </Card>
      </div>
      <Button variant="ghost" onClick={onOffline}>
        Use without an account (local model only)
      </Button>
    </main>
  );
}
