// The Accounts dialog: the saved Microsoft accounts (use, remove) and a sign-in, in the launcher's sign-in window
// or with a device code typed in the system browser. The core runs the sign-in; its end arrives as "auth".

import { Check, LogIn, Trash2, UserPlus } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge/bridge";
import type { ErrorPayload } from "../bridge/types";
import { Avatar, AvatarInitial } from "../components/avatar";
import { ErrorActions } from "../components/errors";
import { Badge, Button, Dialog, Spinner } from "../components/ui";
import { formatAgo } from "../lib/format";
import { commands, openUrl, writeClipboard } from "../state/commands";
import { usePage } from "../state/context";
import { normalizeError, type ErrorObject } from "../state/model";

interface DeviceCode {
  user_code: string;
  verification_uri: string;
}

interface StartAnswer {
  code: DeviceCode | null;
  window: boolean;
}

type AuthEvent =
  | { status: "signed_in"; account: { name: string } }
  | { status: "cancelled" }
  | { status: "error"; error: ErrorPayload };

export function AccountsDialog({ onClose }: { onClose: () => void }) {
  const page = usePage();
  const boot = page.boot.value;
  const [code, setCode] = useState<DeviceCode | null>(null);
  const [inWindow, setInWindow] = useState(false);
  const [error, setError] = useState<ErrorObject | null>(null);
  const [busy, setBusy] = useState(false);
  const [browserFailed, setBrowserFailed] = useState(false);
  // A sign-in window that could not open leaves the device code as the way in.
  const [windowRefused, setWindowRefused] = useState(false);

  // Whatever the dialog shows when it closes, a sign-in it started must not go on unseen.
  useEffect(() => {
    const stop = listen("auth", (payload) => {
      const ev = payload as AuthEvent;
      setCode(null);
      setInWindow(false);
      setBusy(false);
      if (ev.status === "signed_in") {
        page.toast({ tone: "success", title: `Signed in as ${ev.account.name}` });
        void page.refresh();
      } else if (ev.status === "error") {
        setError(normalizeError(ev.error));
      }
    });
    return () => {
      stop();
      commands.authCancel().catch(() => undefined);
    };
  }, [page]);

  const openInBrowser = (url: string) =>
    openUrl(url).then(
      () => setBrowserFailed(false),
      () => setBrowserFailed(true),
    );

  const signIn = async (browser = false) => {
    setError(null);
    setWindowRefused(false);
    setBusy(true);
    let answer: StartAnswer;
    try {
      answer = await commands.authStart(browser);
    } catch (err) {
      setBusy(false);
      setError(normalizeError(err));
      setWindowRefused(!browser);
      return;
    }
    setCode(answer.code);
    setInWindow(answer.window);
    if (answer.code) {
      await writeClipboard(answer.code.user_code).catch(() => undefined);
      if (!answer.window) void openInBrowser(answer.code.verification_uri);
    }
  };

  const cancel = () => {
    commands.authCancel().catch(() => undefined);
    setInWindow(false);
    setCode(null);
    setBusy(false);
  };

  // Failures here are not reported: the list reloads either way and shows what the core kept.
  const reloadAfter = (call: Promise<unknown>) => void call.catch(() => undefined).then(() => page.refresh());

  if (!boot) return null;
  const accounts = boot.accounts.accounts;
  const noClientId = !boot.settings.msa_client_id;
  const copyCode = (c: DeviceCode) => void writeClipboard(c.user_code).catch(() => undefined);

  return (
    <Dialog title="Accounts" onClose={onClose} class="accounts-dialog">
      {boot.accounts_error ? (
        <div class="callout error">
          <span class="selectable">Your accounts could not be read: {boot.accounts_error}</span>
        </div>
      ) : accounts.length === 0 && !code ? (
        <p class="muted">
          Sign in with the Microsoft account that owns Minecraft: Java Edition. Tokens are stored in the system keyring,
          never in files.
        </p>
      ) : null}
      <div class="account-list">
        {accounts.map((a) => (
          <div class="account-card" key={a.uuid} data-account={a.uuid}>
            <Avatar
              account={a}
              size={28}
              class="account-avatar"
              fallback={<AvatarInitial account={a} class="account-avatar" />}
            />
            <div class="grow title-cell">
              <span class="title">{a.name}</span>
              <span class="subtitle">{a.needs_sign_in ? "Session expired" : `Added ${formatAgo(a.added_at)}`}</span>
            </div>
            {a.uuid === boot.accounts.active ? (
              <Badge tone="accent" icon={<Check size={12} />} text="Active" />
            ) : (
              <Button size="sm" label="Use" onClick={() => reloadAfter(commands.accountSelect(a.uuid))} />
            )}
            <button
              type="button"
              class="icon-btn"
              title="Remove"
              aria-label={`Remove ${a.name}`}
              onClick={() => reloadAfter(commands.accountRemove(a.uuid))}
            >
              <Trash2 size={15} />
            </button>
          </div>
        ))}
      </div>
      {inWindow ? (
        <div class="sign-in-card">
          <div class="row">
            <Spinner />
            <span>
              {code
                ? "Enter this code in the Microsoft window, then sign in with any account."
                : "Sign in with any Microsoft account in the window that opened."}
            </span>
          </div>
          {code ? <div class="code-box sign-in-code">{code.user_code}</div> : null}
          <div class="row">
            {code ? <Button size="sm" label="Copy code" onClick={() => copyCode(code)} /> : null}
            <Button size="sm" label="Use my browser instead" onClick={() => void signIn(true)} />
            <Button size="sm" tone="ghost" label="Cancel" onClick={cancel} />
          </div>
        </div>
      ) : code ? (
        <div class="sign-in-card">
          <p>
            Code copied. Enter it at <span class="mono selectable">{code.verification_uri}</span>
          </p>
          <div class="code-box sign-in-code">{code.user_code}</div>
          <div class="row">
            <Button size="sm" label="Open sign-in page" onClick={() => void openInBrowser(code.verification_uri)} />
            <Button size="sm" label="Copy code" onClick={() => copyCode(code)} />
          </div>
          <div class="row muted">
            <Spinner />
            <span>Waiting for Microsoft</span>
          </div>
          {browserFailed ? (
            <div class="callout warn">
              Your browser did not open. Copy the address above into any browser and enter the code.
            </div>
          ) : null}
        </div>
      ) : (
        <Button
          tone="primary"
          icon={busy ? <Spinner /> : accounts.length > 0 ? <UserPlus size={16} /> : <LogIn size={16} />}
          label={accounts.length > 0 ? "Add another account" : "Sign in with Microsoft"}
          disabled={busy || noClientId}
          onClick={() => void signIn()}
        />
      )}
      {noClientId ? (
        <div class="callout warn">
          <span>
            Microsoft sign-in needs an Azure application ID. Add it in{" "}
            <button
              type="button"
              class="link-btn"
              onClick={() => {
                onClose();
                page.openSettings("signin");
              }}
            >
              Settings
            </button>
            ; see /usr/share/doc/kavro/AUTH_SETUP.md.
          </span>
        </div>
      ) : null}
      {error ? (
        <div class="callout error column">
          <div class="selectable">{error.message}</div>
          <ErrorActions error={error} onSignIn={() => void signIn()} />
          {windowRefused ? (
            <div class="error-actions">
              <Button size="sm" label="Use my browser instead" onClick={() => void signIn(true)} />
            </div>
          ) : null}
        </div>
      ) : null}
    </Dialog>
  );
}
