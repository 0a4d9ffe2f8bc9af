import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { api } from "../bridge";
import { Logo } from "../components/Logo";
import { withoutScheme } from "../formats";
import { errorText } from "../loader";
import { serverOverride } from "../server_address";
import type { Bootstrap, Settings } from "../types";

export function SignInScreen(props: {
  boot: Bootstrap;
  settings: Settings;
  error: string | null;
  notice?: ComponentChildren;
  onError: (error: string | null) => void;
  onSaveSettings: (change: Partial<Settings>) => Promise<Settings>;
}) {
  const [opened, setOpened] = useState(false);
  const [showServer, setShowServer] = useState(false);
  const [server, setServer] = useState(props.settings.baseUrlOverride ?? "");
  const [saved, setSaved] = useState(false);

  const signIn = () => {
    props.onError(null);
    api.signIn().then(
      () => setOpened(true),
      (error: unknown) => props.onError(errorText(error)),
    );
  };

  const saveServer = () => {
    props.onError(null);
    setSaved(false);
    const override = serverOverride(server);
    if ("error" in override) {
      props.onError(override.error);
      return;
    }
    props.onSaveSettings({ baseUrlOverride: override.value }).then(
      () => setSaved(true),
      (error: unknown) => props.onError(errorText(error)),
    );
  };

  return (
    <div class="auth">
      <aside class="auth-side">
        <div class="auth-brand">
          <Logo size={36} />
          <span>Tarnel Airlines</span>
        </div>
        <div class="auth-pitch">
          <h1>
            Fly the schedule. <em>We keep the log.</em>
          </h1>
          <p>Tarnel DIDAD records block times, fuel, and your landing, then files the report for you.</p>
        </div>
        <p class="small auth-foot">Pilot DIDAD for Tarnel Airlines crew</p>
      </aside>
      <section class="auth-main">
        <div class="auth-column stack">
          {props.notice}
          <h2>Sign in</h2>
          {props.error && (
            <div class="alert alert-bad" role="alert">
              {props.error}
            </div>
          )}
          <button type="button" class="btn btn-primary btn-lg btn-block" onClick={signIn}>
            Sign in with Tarnel Airlines
          </button>
          {opened ? (
            <div class="stack" style={{ "--gap": "0.5rem" }}>
              <p class="hint">Finish signing in in your browser. This window updates when you are done.</p>
              <div>
                <button type="button" class="btn btn-quiet btn-sm" onClick={signIn}>
                  Open the browser again
                </button>
              </div>
            </div>
          ) : (
            <p class="hint">Your browser will open to the crew site to sign in.</p>
          )}
          <p class="hint">
            Signing in to <span class="code">{withoutScheme(props.boot.baseUrl)}</span>.{" "}
            <button type="button" class="linkish link" onClick={() => setShowServer(!showServer)}>
              {showServer ? "Hide server address" : "Change server address"}
            </button>
          </p>
          {showServer && (
            <div class="field">
              <label class="label" for="signin-server">
                Server address
              </label>
              <input
                id="signin-server"
                class="input"
                type="url"
                spellcheck={false}
                placeholder={props.boot.baseUrl}
                value={server}
                onInput={(e) => setServer(e.currentTarget.value)}
              />
              <p class="hint">Use https, or http on localhost. Leave blank for the default.</p>
              <div class="row">
                <button type="button" class="btn btn-quiet btn-sm" onClick={saveServer}>
                  Save server address
                </button>
                {saved && (
                  <span class="hint" role="status">
                    Saved. Restart Tarnel DIDAD to sign in to the new server.
                  </span>
                )}
              </div>
            </div>
          )}
        </div>
      </section>
    </div>
  );
}
