// The plan review dialog: what a content change would do to an instance, before anything is touched. Applying
// hands the plan's target to content_apply and closes at once; the outcome arrives as a toast when the task ends.

import { ExternalLink, Info, TriangleAlert } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import { Button, cx, Dialog, Spinner, Toggle } from "../components/ui";
import {
  appliedSummary,
  applyLabel,
  canApply,
  changeDetail,
  isEmptyPlan,
  planFooterText,
  type Plan,
} from "../lib/plan";
import { commands, openUrl } from "../state/commands";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";

export function PlanDialog(props: {
  instanceId: string;
  title: string;
  plan: Plan;
  reason: string;
  onClose: () => void;
  onReplan?: (optional: string[]) => Promise<void>;
  onDone?: () => void;
}) {
  const { plan, onClose, onDone } = props;
  const page = usePage();
  const held = page.isBusy(props.instanceId);
  const [chosen, setChosen] = useState<string[]>([]);
  const [applying, setApplying] = useState(false);
  // The core lists a chosen dependency among the changes, no longer as an offer; its switch stays so that it can be
  // turned off again.
  const offered = useRef(new Map<string, Plan["optional"][number]>());
  for (const o of plan.optional) if (!offered.current.has(o.project_id)) offered.current.set(o.project_id, o);
  const optionalRows = [...offered.current.values()].filter(
    (o) => chosen.includes(o.project_id) || plan.optional.some((p) => p.project_id === o.project_id),
  );

  const apply = async () => {
    setApplying(true);
    let task: string;
    try {
      task = await commands.contentApply(props.instanceId, plan.target, props.reason, plan.base);
    } catch (err) {
      // The content changed since this plan was made: plan again from what is there now and let the player review.
      const kind = (err as { kind?: string } | null)?.kind;
      if (kind === "conflict" && props.onReplan && String((err as { message?: string }).message).includes("plan")) {
        page.toast({ tone: "info", title: "The plan was updated", detail: (err as { message: string }).message });
        await props.onReplan(chosen).catch(() => undefined);
        setApplying(false);
        return;
      }
      page.fail("Could not apply changes", err);
      setApplying(false);
      return;
    }
    page.onTaskDone(task, (ev) => {
      if (ev.error) {
        // Other failures already have the page's failed-task toast.
        if (ev.error.code === "distribution_blocked")
          page.toast({ tone: "error", title: "Manual download required", detail: ev.error.message });
        return;
      }
      page.toast({ tone: "success", title: "Content updated", detail: appliedSummary(ev.result) });
      onDone?.();
    });
    onClose();
  };

  const choose = (projectId: string, on: boolean) => {
    const next = on ? [...chosen.filter((id) => id !== projectId), projectId] : chosen.filter((id) => id !== projectId);
    setChosen(next);
    // A failed re-plan keeps the plan under review; the caller says nothing either.
    props.onReplan?.(next).catch(() => undefined);
  };

  const footer = (
    <>
      <span class="small muted grow plan-size">{planFooterText(plan)}</span>
      <Button tone="ghost" label="Cancel" onClick={onClose} />
      <Button
        tone="primary"
        icon={applying ? <Spinner /> : undefined}
        label={applyLabel(plan)}
        disabled={!canApply(plan, applying) || held}
        title={busyTitle(held)}
        onClick={() => void apply()}
      />
    </>
  );

  return (
    <Dialog title={props.title} onClose={onClose} wide footer={footer} class="plan-dialog">
      {plan.conflicts.map((text, n) => (
        <div key={`c${n}`} class="callout error">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>{text}</span>
        </div>
      ))}
      {plan.warnings.map((text, n) => (
        <div key={`w${n}`} class="callout warn">
          <Info size={16} aria-hidden="true" />
          <span>{text}</span>
        </div>
      ))}
      {plan.manual.length > 0 ? (
        <div class="callout warn plan-manual">
          <div class="grow">
            <p>
              These files must be downloaded manually because the author blocks third-party downloads. Download them,
              then use <strong>Import files</strong> on the Mods page; hashes are verified.
            </p>
            {plan.manual.map((m) => (
              <div class="plan-manual-row" key={m.file_name}>
                <span class="grow">
                  {m.title} · {m.file_name}
                </span>
                <Button
                  size="sm"
                  icon={<ExternalLink size={14} />}
                  label="Open file page"
                  // The catalogue gave no page for this file.
                  disabled={!m.page_url}
                  onClick={() => void openUrl(m.page_url).catch((err) => page.fail("Could not open the page", err))}
                />
              </div>
            ))}
          </div>
        </div>
      ) : null}
      <h3 class="plan-heading">Files</h3>
      {isEmptyPlan(plan) ? <p class="muted">Everything is already up to date.</p> : null}
      <div class="change-list">
        {plan.changes.map((c, n) => {
          const detail = changeDetail(c);
          return (
            <div class="change" key={n} data-action={c.action}>
              <span class={cx("change-op", c.action)}>{c.action}</span>
              <span class="change-text">
                <span class="change-title">{c.title}</span>
                {detail !== null ? <span class="muted"> {detail}</span> : null}
              </span>
            </div>
          );
        })}
      </div>
      {optionalRows.length > 0 && props.onReplan ? (
        <>
          <h3 class="plan-heading">Optional dependencies</h3>
          <div class="plan-optional">
            {optionalRows.map((o) => (
              <div class="plan-optional-row" key={o.project_id} data-project={o.project_id}>
                <span class="grow">
                  {o.title} <span class="small muted">· suggested by {o.wanted_by}</span>
                </span>
                <Toggle
                  checked={chosen.includes(o.project_id)}
                  onChange={(on) => choose(o.project_id, on)}
                  label={`Add ${o.title}`}
                />
              </div>
            ))}
          </div>
        </>
      ) : null}
      <p class="small faint plan-note">
        A snapshot is saved before any change, so you can roll back from History on the Mods page.
      </p>
    </Dialog>
  );
}
