// The Settings tab of one instance: name, memory, collector, account, Java, window size and JVM arguments,
// edited as a copy and saved as a whole.

import { Undo2 } from "lucide-preact";
import { useMemo, useState } from "preact/hooks";
import type { Instance, JavaInstall, MemoryPlan } from "../bridge/types";
import { LeaveQuestion, useUnsavedMark } from "../components/leave";
import { Button, Field, Segmented } from "../components/ui";
import { gigabytes, jvmArgsFromText, resolutionWith } from "../lib/instances";
import { commands } from "../state/commands";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";
import { useCommand } from "../state/use-command";
import { useWorkingCopy } from "../state/use-working-copy";
import { JavaChoices } from "./settings";

export function memoryWorkload(instance: Pick<Instance, "pack" | "loader">): Record<string, unknown> {
  if (instance.pack) return { kind: "modpack", mods: 120 };
  return instance.loader === "vanilla" ? { kind: "vanilla" } : { kind: "optimized" };
}

type InstanceForm = Instance & { jvm_text: string };

export function InstanceSettingsTab({ instance }: { instance: Instance }) {
  const page = usePage();
  const boot = page.boot.value;
  // An instance without its own Java runs with the launcher's choice, and only without one with Mojang's runtime.
  const launcherJava = boot?.settings.java_path ?? null;
  // The edited copy holds the JVM arguments as typed, beside the list they make. A reload (every task end) brings
  // only the fields the player has not changed; another instance starts over.
  const stored = useMemo<InstanceForm>(
    () => ({ ...instance, jvm_text: (instance.extra_jvm_args ?? []).join("\n") }),
    [instance],
  );
  const copy = useWorkingCopy(stored, instance.id);
  const edit = copy.work ?? stored;
  const setEdit = copy.setWork;
  // Leaving the tab, the instance or the page with unsaved changes asks first, and so does a Play of the instance;
  // the question goes with the tab.
  const dirty = copy.dirty;
  const holder = useUnsavedMark("instances", dirty, instance.id);
  const [plan, setPlan] = useState<MemoryPlan | null>(null);
  const [javas, setJavas] = useState<JavaInstall[]>([]);

  useCommand(
    () => {
      setPlan(null);
      return commands.memoryPlan(memoryWorkload(instance));
    },
    // The plan is for the instance, not for each edit of it.
    [instance.id],
    setPlan,
    () => setPlan(null),
  );
  useCommand(
    () => commands.detectJava(),
    [instance.id],
    setJavas,
    () => setJavas([]),
  );

  if (!boot) return null;
  const automatic = edit.memory_mb === null || edit.memory_mb === undefined;
  const memory = edit.memory_mb ?? plan?.recommended_mb ?? 4096;
  const active = boot.accounts.accounts.find((a) => a.uuid === boot.accounts.active);

  const busy = page.isBusy(instance.id);
  // Whether the save went through. What was typed while it was on its way stays unsaved.
  const save = async (): Promise<boolean> => {
    const sent = edit;
    try {
      const { jvm_text: _typed, ...record } = sent;
      await commands.instanceUpdate(record);
      copy.saved(sent, sent);
      await page.refresh();
      page.toast({ tone: "success", title: "Instance settings saved" });
      return true;
    } catch (err) {
      page.fail("Could not save", err);
      return false;
    }
  };

  const discard = () => copy.reset(stored);

  return (
    <div class="card instance-settings">
      <div class="form-stack">
        <Field label="Name">
          <input
            type="text"
            maxLength={64}
            value={edit.name}
            onInput={(e) => setEdit({ ...edit, name: e.currentTarget.value })}
          />
        </Field>
        <Field
          label={`Memory: ${gigabytes(memory, 2)} GB${automatic ? " (automatic)" : ""}`}
          hint={
            plan
              ? `${plan.reason} Safe maximum on this PC: ${gigabytes(plan.max_safe_mb)} GB, leaving ${gigabytes(plan.reserved_for_system_mb)} GB for the system.`
              : undefined
          }
        >
          <div class="memory-row">
            <input
              type="range"
              min={1024}
              max={plan?.max_safe_mb ?? 8192}
              step={256}
              value={memory}
              onInput={(e) => setEdit({ ...edit, memory_mb: Number(e.currentTarget.value) })}
            />
            <Button
              size="sm"
              tone="ghost"
              label="Use automatic"
              disabled={automatic}
              onClick={() => setEdit({ ...edit, memory_mb: null })}
            />
          </div>
        </Field>
        <Field
          label="Garbage collector"
          group
          hint="Generational ZGC, the default, has sub-millisecond pauses but uses more memory and CPU. G1 uses Mojang's official launcher flags; benchmark before switching."
        >
          <Segmented
            value={edit.gc ?? "zgc_generational"}
            options={[
              { value: "g1", label: "G1" },
              { value: "zgc_generational", label: "Generational ZGC (default)" },
            ]}
            onChange={(gc) => setEdit({ ...edit, gc })}
          />
        </Field>
        <Field
          label="Account"
          hint="Pick an account for this instance only, for example an alt for a specific server. Leave on the launcher account to follow whoever is signed in."
        >
          <select
            value={edit.account ?? ""}
            onChange={(e) => setEdit({ ...edit, account: e.currentTarget.value === "" ? null : e.currentTarget.value })}
          >
            <option value="">
              {boot.accounts.active ? `Launcher account (${active?.name ?? "none"})` : "Launcher account"}
            </option>
            {boot.accounts.accounts.map((a) => (
              <option key={a.uuid} value={a.uuid}>
                {a.name}
              </option>
            ))}
          </select>
        </Field>
        <Field
          label="Java runtime"
          hint={
            launcherJava
              ? "Default: the Java chosen in the launcher's Settings."
              : "Default: Mojang's runtime for this Minecraft version, downloaded and verified automatically."
          }
        >
          <select
            value={edit.java_path ?? ""}
            onChange={(e) =>
              setEdit({ ...edit, java_path: e.currentTarget.value === "" ? null : e.currentTarget.value })
            }
          >
            <option value="">
              {launcherJava ? `Launcher Settings (${launcherJava})` : "Automatic (Mojang runtime)"}
            </option>
            <JavaChoices javas={javas} />
          </select>
        </Field>
        <div class="form-pair">
          <Field label="Window width">
            <input
              type="number"
              placeholder="Default"
              value={edit.resolution ? String(edit.resolution.width) : ""}
              onInput={(e) =>
                setEdit({ ...edit, resolution: resolutionWith(edit.resolution, "width", e.currentTarget.value) })
              }
            />
          </Field>
          <Field label="Window height">
            <input
              type="number"
              placeholder="Default"
              value={edit.resolution ? String(edit.resolution.height) : ""}
              onInput={(e) =>
                setEdit({ ...edit, resolution: resolutionWith(edit.resolution, "height", e.currentTarget.value) })
              }
            />
          </Field>
        </div>
        <Field label="Extra JVM arguments" hint="One per line. Leave empty unless you know you need them.">
          <textarea
            rows={3}
            value={edit.jvm_text}
            onInput={(e) => {
              const text = e.currentTarget.value;
              setEdit({ ...edit, jvm_text: text, extra_jvm_args: jvmArgsFromText(text) });
            }}
          />
        </Field>
      </div>
      <div class="button-row settings-actions">
        <Button
          tone="primary"
          label="Save changes"
          disabled={busy}
          title={busyTitle(busy)}
          onClick={() => void save()}
        />
        <Button tone="ghost" icon={<Undo2 size={14} />} label="Discard" onClick={discard} />
      </div>
      <LeaveQuestion
        holder={holder}
        what={`the settings of ${instance.name}`}
        problem={null}
        canSave={!busy}
        onDrop={discard}
        onSave={save}
      />
    </div>
  );
}
