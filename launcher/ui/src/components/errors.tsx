// Turning failures into next steps: the crash card with its suspects, and the error action buttons.

import {
  Copy,
  ExternalLink,
  Folder,
  LogIn,
  Power,
  Puzzle,
  RotateCw,
  ScrollText,
  Settings as Gear,
  TriangleAlert,
  X,
} from "lucide-preact";
import type { CrashReport, Culprit, Instance, TaskEvent } from "../bridge/types";
import { formatAgo } from "../lib/format";
import { folderOfErrorPath, type ErrorObject } from "../state/model";
import { commands, openPath, openUrl, writeClipboard } from "../state/commands";
import { usePage } from "../state/context";
import type { PageStore } from "../state/store";
import { Badge, Button, type BadgeTone } from "./ui";

export const APPROVAL_URL = "https://aka.ms/mce-reviewappid";

const CONFIDENCE: Record<Culprit["confidence"], { tag: string; tone: BadgeTone }> = {
  high: { tag: "Likely cause", tone: "error" },
  medium: { tag: "Possible cause", tone: "warn" },
  low: { tag: "Involved", tone: "neutral" },
};

export function confidenceOf(c: Culprit) {
  return CONFIDENCE[c.confidence] ?? CONFIDENCE.low;
}

export function disableLabel(name: string): string {
  return `Disable ${name.length > 22 ? "mod" : name}`;
}

export function visibleHints(report: CrashReport): string[] {
  const lead = report.culprits[0];
  return lead ? report.hints.filter((h) => !h.startsWith(lead.name)) : report.hints;
}

// The instance's masked diagnostics report onto the clipboard; a failure copies and shows nothing.
export async function copyDiagnostics(page: Pick<PageStore, "toast">, id: string): Promise<void> {
  try {
    const text = await commands.diagnostics(id);
    await writeClipboard(text);
    page.toast({ tone: "success", title: "Sanitized diagnostics copied" });
  } catch {
    // Nothing copied, nothing shown.
  }
}

export function CrashCard({
  instance,
  report,
  onChange,
}: {
  instance: Instance;
  report: CrashReport;
  onChange: () => void;
}) {
  const page = usePage();
  const boot = page.boot.value;
  const relaunch = !!boot?.accounts.active && instance.id !== "minecraft-launcher";
  const [lead, ...others] = report.culprits;
  const hints = visibleHints(report);

  const dismiss = async () => {
    try {
      await commands.crashDismiss(instance.id);
      onChange();
    } catch (err) {
      // The card stays as it was, and the player learns why.
      page.fail("Could not dismiss the crash", err);
    }
  };

  const disable = async (key: string, name: string, withRelaunch: boolean) => {
    let task: string;
    try {
      task = await commands.contentToggle(instance.id, key, false);
    } catch (err) {
      page.fail(`Could not disable ${name}`, err);
      return;
    }
    page.onTaskDone(task, async (ev: TaskEvent) => {
      if (ev.error) return;
      if (!withRelaunch) {
        page.toast({
          tone: "success",
          title: `${name} disabled`,
          detail: "Launch again to check whether the crash is gone.",
        });
        return;
      }
      try {
        await commands.crashDismiss(instance.id);
      } catch (err) {
        page.fail("Could not dismiss the crash", err);
        return;
      }
      onChange();
      try {
        await commands.launchGame(instance.id);
        page.toast({
          tone: "info",
          title: `${name} disabled, relaunching`,
          detail: "If the game starts now, that mod was the cause.",
        });
      } catch (err) {
        page.fail("Relaunch failed", err);
      }
    });
  };

  return (
    <section class="crash-card">
      <div class="crash-head">
        <div class="crash-icon">
          <TriangleAlert size={18} />
        </div>
        <div class="crash-text selectable">
          <h2 class="h3">
            Minecraft crashed
            {report.exit_code !== null && report.exit_code !== undefined ? ` · exit code ${report.exit_code}` : ""}
          </h2>
          <div>{report.summary}</div>
          {report.at > 0 ? <div class="crash-when">{formatAgo(report.at)}</div> : null}
        </div>
        <button type="button" class="icon-btn" title="Dismiss" aria-label="Dismiss" onClick={dismiss}>
          <X size={16} />
        </button>
      </div>
      {lead ? (
        <div class={`crash-lead confidence-${lead.confidence}`}>
          <div class="crash-lead-tag">{confidenceOf(lead).tag}</div>
          <div class="crash-lead-body selectable">
            <div class="crash-lead-name">
              {lead.name} {lead.enabled ? null : <Badge text="disabled" />}
            </div>
            <div class="crash-lead-reason">{lead.reason}</div>
            {lead.file ? <div class="crash-lead-file mono">{lead.file}</div> : null}
            {lead.key && lead.enabled ? (
              <div class="button-row">
                {relaunch ? (
                  <Button
                    size="sm"
                    tone="primary"
                    icon={<RotateCw size={14} />}
                    label="Disable and relaunch"
                    onClick={() => disable(lead.key as string, lead.name, true)}
                  />
                ) : null}
                <Button
                  size="sm"
                  tone={relaunch ? "default" : "primary"}
                  icon={<Power size={14} />}
                  label={disableLabel(lead.name)}
                  onClick={() => disable(lead.key as string, lead.name, false)}
                />
              </div>
            ) : null}
          </div>
        </div>
      ) : (
        <div class="callout info">
          No single mod could be blamed from the crash report. The diagnostics below include the full mod list.
        </div>
      )}
      {others.length > 0 ? (
        <div class="crash-others">
          {others.map((c) => (
            <div class="crash-other" key={c.mod_id}>
              <Badge text={confidenceOf(c).tag} tone={confidenceOf(c).tone} />
              <span class="crash-other-name">{c.name}</span>
              <span class="crash-other-reason">{c.reason}</span>
              {c.key && c.enabled ? (
                <Button
                  size="sm"
                  tone="ghost"
                  icon={<Power size={14} />}
                  label="Disable"
                  onClick={() => disable(c.key as string, c.name, false)}
                />
              ) : null}
            </div>
          ))}
        </div>
      ) : null}
      {hints.map((h) => (
        <div class="callout info" key={h}>
          {h}
        </div>
      ))}
      <div class="button-row">
        <Button
          size="sm"
          icon={<Puzzle size={14} />}
          label="Review mods"
          onClick={() => page.show(instance.id, "mods")}
        />
        <Button
          size="sm"
          icon={<Copy size={14} />}
          label="Copy diagnostics"
          onClick={() => void copyDiagnostics(page, instance.id)}
        />
        {report.crash_report ? (
          <Button
            size="sm"
            icon={<Folder size={14} />}
            label="Open crash report"
            onClick={() => void openPath(report.crash_report as string)}
          />
        ) : null}
        <Button
          size="sm"
          tone="ghost"
          icon={<ScrollText size={14} />}
          label="View log"
          onClick={() => page.setPage("logs")}
        />
      </div>
    </section>
  );
}

const REPAIR_KINDS = new Set(["integrity", "io", "conflict", "provider", "network", "http"]);
const SIGN_IN_CODES = new Set(["session_expired", "code_expired", "declined"]);

export type ErrorActionId = "sign-in" | "settings" | "approval" | "folder" | "repair" | "diagnostics";

// Which next steps fit an error, in the order they are shown.
export function errorActionsFor(
  error: ErrorObject,
  instanceId: string | null | undefined,
  canSignIn: boolean,
): ErrorActionId[] {
  const out: ErrorActionId[] = [];
  if (error.kind === "auth" && SIGN_IN_CODES.has(error.auth_code ?? "") && canSignIn) out.push("sign-in");
  if (error.auth_code === "missing_client_id" || error.code === "not_configured" || error.code === "unauthorized")
    out.push("settings");
  if (error.auth_code === "app_not_approved") out.push("approval");
  if (error.path) out.push("folder");
  if (instanceId && REPAIR_KINDS.has(error.kind)) out.push("repair");
  if (instanceId) out.push("diagnostics");
  return out;
}

export function ErrorActions({
  error,
  instanceId,
  onSignIn,
}: {
  error: ErrorObject;
  instanceId?: string | null;
  onSignIn?: () => void;
}) {
  const page = usePage();
  const actions = errorActionsFor(error, instanceId, !!onSignIn);
  if (actions.length === 0) return null;
  const id = instanceId as string;
  return (
    <div class="error-actions">
      {actions.map((a) => {
        switch (a) {
          case "sign-in":
            return <Button key={a} size="sm" icon={<LogIn size={14} />} label="Sign in" onClick={() => onSignIn?.()} />;
          case "settings":
            return (
              <Button
                key={a}
                size="sm"
                icon={<Gear size={14} />}
                label="Open settings"
                onClick={() =>
                  error.auth_code === "missing_client_id" ? page.openSettings("signin") : page.setPage("settings")
                }
              />
            );
          case "approval":
            return (
              <Button
                key={a}
                size="sm"
                icon={<ExternalLink size={14} />}
                label="Request approval"
                onClick={() => openUrl(APPROVAL_URL).catch((err) => page.fail("Could not open the page", err))}
              />
            );
          case "folder":
            return (
              <Button
                key={a}
                size="sm"
                icon={<Folder size={14} />}
                label="Open folder"
                onClick={() => void openPath(folderOfErrorPath(error.path as string))}
              />
            );
          case "repair":
            return (
              <Button
                key={a}
                size="sm"
                icon={<RotateCw size={14} />}
                label="Repair"
                onClick={() => commands.contentRepair(id).catch(() => undefined)}
              />
            );
          case "diagnostics":
            return (
              <Button
                key={a}
                size="sm"
                icon={<Copy size={14} />}
                label="Copy diagnostics"
                onClick={async () => {
                  let text = "";
                  try {
                    text = await commands.diagnostics(id);
                  } catch {
                    text = "";
                  }
                  await writeClipboard(`${text}\n\nError: [${error.kind}] ${error.message}`).catch(() => undefined);
                  page.toast({ tone: "success", title: "Sanitized diagnostics copied" });
                }}
              />
            );
        }
      })}
    </div>
  );
}
