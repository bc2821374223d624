// Views that are not built yet: each shows its heading so navigation to it works.

import { Download, Gauge, Package } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { EmptyState } from "../components/ui";
import { PageHero } from "../components/header";
import { usePage } from "../state/context";
import { RendererSwitch } from "./packs";

// Views that open with the shared page header get it already; `seed` picks their scene.
function Placeholder(props: {
  id: string;
  eyebrow: string;
  title: string;
  icon: ComponentChildren;
  seed?: number;
  children?: ComponentChildren;
}) {
  const empty = (
    <EmptyState
      icon={props.icon}
      heading={`${props.title} is on its way`}
      body="This part of Kavro Client is still being built."
    />
  );
  if (props.seed !== undefined) {
    return (
      <div class="page full-bleed" data-view={props.id}>
        <PageHero seed={props.seed} eyebrow={props.eyebrow} title={props.title} />
        <div class="page-body">
          {props.children}
          {empty}
        </div>
      </div>
    );
  }
  return (
    <div class="page" data-view={props.id}>
      <div class="page-head">
        <div>
          <div class="eyebrow">{props.eyebrow}</div>
          <h1>{props.title}</h1>
        </div>
      </div>
      {props.children}
      {empty}
    </div>
  );
}

export const ModpacksView = (_: { onPack: (path: string) => void }) => (
  <Placeholder id="modpacks" eyebrow="Catalogue" title="Modpacks" icon={<Package size={28} />} seed={23} />
);
export const LauncherView = () => (
  <Placeholder id="install" eyebrow="Official launcher" title="Minecraft Launcher" icon={<Download size={28} />} />
);

// The renderer switch already works; presets, frame-rate advice and benchmarks follow.
export function PerformanceView() {
  const page = usePage();
  const instance = page.selected.value;
  return (
    <Placeholder id="performance" eyebrow="Tuning" title="Performance" icon={<Gauge size={28} />} seed={5}>
      {instance ? <RendererSwitch instance={instance} /> : null}
    </Placeholder>
  );
}
