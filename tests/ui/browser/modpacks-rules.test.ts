// Rules of the Import-modpack dialog and the remote install that need answers the real core cannot be made to give on
// demand: a Forge pack, a CurseForge pack without a key, optional files and an incomplete remote install. The mock
// bridge scripts the answers; modpacks.test.ts covers the same road against the real core.
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, bootstrapRecord, expectCleanPage, openSession, until, type Session } from "./harness";
import { BridgeError } from "./mock-server";

let s: Session | undefined;
afterEach(async () => {
  if (s) {
    expectCleanPage(s);
    await s.close();
  }
  s = undefined;
});

const PACK = {
  format: "mrpack",
  name: "Pudding",
  version: "3.1",
  summary: "Vanilla with a little extra.",
  minecraft: "1.20.1",
  loader: "forge",
  loader_version: "47.2.0",
  override_count: 4,
  warnings: ["One file is served from an unknown host and was left out."],
  files: [
    { path: "mods/a.jar", size: 2048, client: "required" },
    { path: "mods/b.jar", size: 4096, client: "optional" },
    { path: "mods/c.jar", size: 1048576, client: "optional" },
  ],
};

const done = (id: string, result: unknown) => ({
  id,
  kind: "pack:done",
  instance: null,
  progress: null,
  error: null,
  result,
});

describe("Import modpack", () => {
  it("a dropped Forge pack can be imported anyway, leaving out the optional files switched off", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("pack_inspect", () => PACK);
        srv.handlers.set("pack_install", () => "task-pack");
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByText("This pack requires Forge.", { exact: false }).waitFor();
    expect(argsOf(server, "pack_inspect")).toEqual([{ path: "/d/pudding.mrpack" }]);
    expect(await dialog.locator(".badge-error").textContent()).toBe("Forge 47.2.0");
    expect(await dialog.locator(".badge").last().textContent()).toBe("3 files · 4 overrides");
    await dialog.getByText("One file is served from an unknown host and was left out.").waitFor();
    expect(await dialog.locator(".pack-optional-row").allTextContents()).toEqual([
      "mods/b.jar4 KB",
      "mods/c.jar1.0 MB",
    ]);
    expect(await dialog.getByLabel("Instance name").inputValue()).toBe("Pudding");
    await dialog.getByRole("switch", { name: "mods/b.jar" }).click();
    await dialog.getByRole("switch", { name: "mods/c.jar" }).click();
    await dialog.getByRole("switch", { name: "mods/b.jar" }).click();
    await dialog.getByLabel("Instance name").fill("Pudding Mine");
    await dialog.getByRole("button", { name: "Import anyway" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(server, "pack_install")).toEqual([
      { path: "/d/pudding.mrpack", options: { name: "Pudding Mine", exclude_optional: ["mods/c.jar"] } },
    ]);
    server.emit(
      "task",
      done("task-pack", {
        id: "pudding-mine",
        name: "Pudding Mine",
        minecraft: "1.20.1",
        loader: "forge",
        state: { status: "unsupported_loader", loader: "forge" },
      }),
    );
    await page.getByText("Pudding Mine imported (loader not supported yet)").waitFor();
    await until(() => argsOf(server, "settings_save").length === 1, "selection saved");
    expect((argsOf(server, "settings_save")[0]!.settings as { selected_instance: string }).selected_instance).toBe(
      "pudding-mine",
    );
    await page.locator('[data-view="instances"]').waitFor();
  });

  it("an import whose task ends before its answer arrives still shows the new instance without asking", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("pack_inspect", () => ({ ...PACK, loader: "fabric", warnings: [] }));
        // A fast core: the task's end reaches the page before the answer that names the task.
        srv.handlers.set("pack_install", () => {
          srv.emit(
            "task",
            done("task-pack", {
              id: "pudding-mine",
              name: "Pudding Mine",
              minecraft: "1.20.1",
              loader: "fabric",
              state: { status: "ready" },
            }),
          );
          return "task-pack";
        });
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/pudding.mrpack"] });
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByLabel("Instance name").fill("Pudding Mine");
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Pudding Mine installed").waitFor();
    await page.locator('[data-view="instances"]').waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("a CurseForge pack without a key cannot be imported unless it lists no files; a refused import stays open", async () => {
    let files = [{ path: "mods/jei.jar", size: 100, client: "required" }];
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ curseforge_configured: false }));
        srv.handlers.set("pack_inspect", () => ({
          ...PACK,
          format: "curseforge",
          loader: "fabric",
          warnings: [],
          files,
        }));
        srv.handlers.set("pack_install", () => {
          throw new BridgeError({
            kind: "invalid",
            message: "The pack file is gone",
            code: null,
            auth_code: null,
            path: null,
          });
        });
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/cf.zip"] });
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.getByText("Add a CurseForge API key in Settings", { exact: false }).waitFor();
    expect(await dialog.getByRole("button", { name: "Create instance" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    files = [];
    server.emit("drag_drop", { type: "drop", paths: ["/d/cf.zip"] });
    await dialog.getByText("0 files · 4 overrides").waitFor();
    expect(await dialog.getByText("Add a CurseForge API key in Settings", { exact: false }).count()).toBe(0);
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await page.getByText("Could not install modpack").waitFor();
    await page.getByText("The pack file is gone").waitFor();
    expect(await dialog.isVisible()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Create instance" }).isDisabled()).toBe(false);
  });

  it("optional CurseForge files show their own names and switches and are left out by their ids", async () => {
    const cf = (project: number, file: number) => ({
      path: "",
      size: 0,
      client: "optional",
      key: `curseforge:${project}:${file}`,
      name: `CurseForge project ${project}, file ${file}`,
    });
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("bootstrap", () => bootstrapRecord({ curseforge_configured: true }));
        srv.handlers.set("pack_inspect", () => ({
          ...PACK,
          format: "curseforge",
          loader: "fabric",
          warnings: [],
          files: [cf(238222, 4087656), cf(306612, 4622556)],
        }));
        srv.handlers.set("pack_install", () => "task-pack");
      },
    });
    const { page, server } = s;
    await page.locator(".titlebar").waitFor();
    server.emit("drag_drop", { type: "drop", paths: ["/d/cf.zip"] });
    const dialog = page.getByRole("dialog", { name: "Import modpack" });
    await dialog.locator(".pack-optional-row").first().waitFor();
    expect(await dialog.locator(".pack-optional-row .mono").allTextContents()).toEqual([
      "CurseForge project 238222, file 4087656",
      "CurseForge project 306612, file 4622556",
    ]);
    await dialog.getByRole("switch", { name: "CurseForge project 306612, file 4622556" }).click();
    expect(
      await dialog
        .getByRole("switch", { name: "CurseForge project 238222, file 4087656" })
        .getAttribute("aria-checked"),
    ).toBe("true");
    await dialog.getByRole("button", { name: "Create instance" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(argsOf(server, "pack_install")).toEqual([
      { path: "/d/cf.zip", options: { name: "Pudding", exclude_optional: ["curseforge:306612:4622556"] } },
    ]);
  });

  it("a remote install from a link ends in an info toast with the reason when the instance is incomplete", async () => {
    s = await openSession({
      setup: (srv) => {
        srv.handlers.set("parse_url", () => ({
          provider: "curseforge",
          kind: "modpack",
          slug_or_id: "traders",
          version: "4802504",
        }));
        srv.handlers.set("pack_install_remote", () => "task-remote");
      },
    });
    const { page, server } = s;
    await page.getByRole("button", { name: "Modpacks", exact: true }).click();
    await page.getByRole("button", { name: "From link" }).click();
    const link = page.getByRole("dialog", { name: "Install from link" });
    await link
      .getByLabel("Modrinth or CurseForge modpack URL")
      .fill(" https://www.curseforge.com/minecraft/modpacks/traders ");
    await link.getByRole("button", { name: "Install" }).click();
    await link.waitFor({ state: "detached" });
    expect(argsOf(server, "parse_url")).toEqual([{ url: " https://www.curseforge.com/minecraft/modpacks/traders " }]);
    // The dialog closes before the install call goes out.
    await until(() => argsOf(server, "pack_install_remote").length > 0, "remote install asked");
    expect(argsOf(server, "pack_install_remote")).toEqual([
      { provider: "curseforge", project: "traders", version: "4802504", name: null },
    ]);
    server.emit(
      "task",
      done("task-remote", {
        id: "traders",
        name: "Traders",
        minecraft: "1.19.2",
        loader: "fabric",
        state: { status: "incomplete", reason: "1 file(s) must be downloaded manually from CurseForge" },
      }),
    );
    const toast = page.locator(".toast", { hasText: "Traders installed" });
    await toast.getByText("1 file(s) must be downloaded manually from CurseForge").waitFor();
    expect(await toast.getAttribute("class")).not.toContain("toast-success");
  });
});
