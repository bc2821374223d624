// The three legal documents the page carries. The terms version is what the gate compares and saves.

export const CONTACT_ADDRESS = "legal@kavro-client.example";
export const LEGAL_UPDATED = "October 31, 2026";

export interface LegalSection {
  heading: string;
  body: string[];
}

export interface LegalDocument {
  id: "terms" | "privacy" | "notices";
  title: string;
  updated: string;
  sections: LegalSection[];
}

const terms: LegalDocument = {
  id: "terms",
  title: "Terms of Service",
  updated: LEGAL_UPDATED,
  sections: [
    {
      heading: "1. Agreement",
      body: [
        'These Terms cover the Kavro Client desktop launcher, its installer, the Kavro companion mod and the files that come with them (together, "the Software").',
        "By installing or using the Software you agree to these Terms. If you do not agree, do not install or use it.",
        "The Software is a private project shared with a limited group of people. Its developer provides it free of charge.",
      ],
    },
    {
      heading: "2. Minecraft and Microsoft",
      body: [
        'Kavro Client is not an official Minecraft product. It is not approved by or associated with Mojang or Microsoft. "Minecraft" is a trademark of Mojang.',
        "You need a legitimate copy of Minecraft: Java Edition. The game's licence, the Microsoft Services Agreement and the rules of the servers you join keep applying to you while you use the Software.",
        "The Software never lets anyone play without owning the game.",
      ],
    },
    {
      heading: "4. Acceptable use",
      body: [
        "Do not use the Software to break the law, to violate the rights of others, to cheat where a server forbids it, to interfere with any service, or to access accounts that are not yours.",
        "Servers set their own rules about client modifications. Check them before you join; the developer is not responsible for bans or other measures taken by server operators.",
      ],
    },
    {
      heading: "5. Accounts",
      body: [
        "Signing in happens directly between your device and Microsoft and Mojang. The developer never receives your password.",
        "You are responsible for keeping your Microsoft account secure.",
      ],
    },
    {
      heading: "6. Third-party content",
      body: [
        "Mods, resource packs, shaders and mod packs from Modrinth and CurseForge, and libraries from Mojang and the Fabric project, belong to their authors and come under their own licences.",
        "You use third-party content at your own risk.",
      ],
    },
    {
      heading: "7. Updates and changes",
      body: [
        "Features of the Software may change or end at any time.",
        "When these Terms change, the launcher asks you to accept the new version before you can continue.",
      ],
    },
    {
      heading: "8. Disclaimer of warranties",
      body: [
        'The Software is provided "as is", without warranties of any kind. There is no promise that it works without errors or that it improves your game\'s performance.',
        "The Software keeps its files apart from your other installations and makes backups before it changes game settings, but you remain responsible for backing up your worlds and settings.",
      ],
    },
    {
      heading: "9. Limitation of liability",
      body: [
        "The developer is not liable for indirect, incidental or consequential damages, or for lost data.",
        "As the Software is free, the developer's total liability is zero where the law allows.",
      ],
    },
    {
      heading: "11. Disputes",
      body: [
        `If you have a complaint, contact the developer first at ${CONTACT_ADDRESS} and allow 30 days for an answer.`,
        "These Terms are governed by the law and courts of the developer's home jurisdiction, unless the law of your country gives you rights that cannot be waived.",
        "Copying or redistributing the Software without permission may infringe its maker's rights and can lead to takedown notices.",
      ],
    },
    {
      heading: "12. General",
      body: [
        "If a part of these Terms cannot be enforced, the rest stays in force. Not enforcing a term is not a waiver of it.",
        "These Terms, together with the Privacy Policy and the Legal Notices, are the entire agreement about the Software.",
      ],
    },
  ],
};

const privacy: LegalDocument = {
  id: "privacy",
  title: "Privacy Policy",
  updated: LEGAL_UPDATED,
  sections: [
    {
      heading: "Summary",
      body: [
        "Kavro Client has no analytics and no telemetry. Nothing is sent to the developer. Everything the Software stores stays on your computer, and outside services are contacted only to do what you ask.",
      ],
    },
    {
      heading: "What stays on your computer",
      body: [
        "Account details (your Minecraft name, UUID and Xbox user id) are kept in accounts.json in the Kavro Client home folder.",
        "Sign-in tokens and your CurseForge API key are stored only in the system keyring.",
        "Instances, mods, settings, game logs and crash reports are kept in the home folder.",
        "When you install the tuned profile, its entry is written to the official launcher's launcher_profiles.json, with a backup made before each change.",
        "Logs and diagnostics are masked before they are shown or copied.",
      ],
    },
    {
      heading: "Services the Software contacts",
      body: [
        "The Microsoft, Xbox Live and Minecraft services for sign-in and game ownership; the game's download services; the Fabric services; Modrinth and, when you add a key, CurseForge (file hashes may be sent to identify mods); the avatar-image service, which receives your public UUID; and the game servers you join.",
        "Each of these services has its own privacy policy. Requests carry your IP address and the Software's user agent.",
      ],
    },
    {
      heading: "What we never do",
      body: [
        "We do not sell, share or receive your personal data, we do not track you, and we run no servers that store information about you.",
      ],
    },
    {
      heading: "Your choices",
      body: [
        "Removing an account deletes its tokens from the system keyring. You can remove the CurseForge key in Settings.",
        "Uninstalling the Software and deleting its home folder removes everything it stored.",
      ],
    },
    {
      heading: "Children",
      body: [
        "The Software is not directed at children under 13. Child accounts must be managed through Microsoft Family; sign-in fails until a parent allows it.",
      ],
    },
    {
      heading: "Changes",
      body: ["When this policy changes, the launcher shows the new version with its effective date."],
    },
    {
      heading: "Contact",
      body: [`Questions about this policy go to ${CONTACT_ADDRESS}.`],
    },
  ],
};

// One mod of the built-in performance stacks: its title as the manifests give it, its authors as the mod's own
// metadata or its catalogue project names them (none where neither is on record here), and its licence.
export interface StackModNotice {
  title: string;
  authors: string[] | null;
  licence: string;
}

// Stack order, the 1.21.11 stack first.
export const STACK_MOD_NOTICES: readonly StackModNotice[] = [
  { title: "Fabric API", authors: ["FabricMC"], licence: "Apache License 2.0" },
  {
    title: "Sodium",
    authors: ["JellySquid (jellysquid3)", "IMS212", "bytzo", "PepperCode1"],
    licence: "Polyform Shield 1.0.0",
  },
  { title: "Lithium", authors: ["JellySquid", "2No2Name"], licence: "GNU LGPL 3.0 only" },
  { title: "FerriteCore", authors: ["malte0811"], licence: "MIT licence" },
  { title: "ImmediatelyFast", authors: ["RK_01"], licence: "GNU LGPL 3.0 only" },
  { title: "Entity Culling", authors: ["tr7zw"], licence: "tr7zw Protective License" },
  { title: "More Culling", authors: ["FX - PR0CESS"], licence: "GNU GPL 3.0 only" },
  { title: "Cloth Config API", authors: ["shedaniel"], licence: "GNU LGPL 3.0 only" },
  { title: "Sodium Extra", authors: ["FlashyReese"], licence: "GNU LGPL 3.0 only" },
  { title: "Reese's Sodium Options", authors: ["FlashyReese"], licence: "MIT licence" },
  { title: "Mod Menu", authors: ["Prospector", "TerraformersMC"], licence: "MIT licence" },
  {
    title: "Iris Shaders",
    authors: ["coderbot", "IMS212", "Justsnoopy30", "FoundationGames"],
    licence: "GNU LGPL 3.0 only",
  },
  { title: "VulkanMod", authors: ["xCollateral"], licence: "not stated in the catalogue data" },
  { title: "Legacy Fabric API", authors: ["Legacy Fabric"], licence: "not stated in the catalogue data" },
  { title: "Phosphor-Legacy", authors: null, licence: "GNU LGPL 3.0 only" },
  { title: "Windows Priority Boost", authors: null, licence: "not stated in the catalogue data" },
  { title: "MenuFPSUnlocker", authors: null, licence: "not stated in the catalogue data" },
];

// "Sodium by JellySquid (jellysquid3), IMS212, bytzo and PepperCode1: Polyform Shield 1.0.0."
export function stackModLine(mod: StackModNotice): string {
  const authors = mod.authors ?? [];
  const by =
    authors.length === 0
      ? "by the authors named on its Modrinth page"
      : authors.length === 1
        ? `by ${authors[0]}`
        : `by ${authors.slice(0, -1).join(", ")} and ${authors[authors.length - 1]}`;
  return `${mod.title} ${by}: ${mod.licence}.`;
}

const notices: LegalDocument = {
  id: "notices",
  title: "Legal Notices",
  updated: LEGAL_UPDATED,
  sections: [
    {
      heading: "Trademarks",
      body: [
        "Minecraft is a trademark of Mojang. Kavro Client is not an official Minecraft product, in line with the Minecraft Usage Guidelines.",
        "Modrinth and CurseForge are trademarks of their owners and are named only to show where content comes from.",
      ],
    },
    {
      heading: "Mods downloaded at install time",
      body: [
        "The performance mods are downloaded from their official Modrinth pages onto your computer when you install them; Kavro Client does not include or redistribute them.",
        "Each mod of the performance stack belongs to its authors and comes under its own licence:",
        ...STACK_MOD_NOTICES.map(stackModLine),
        "The Fabric Loader, and the game with its libraries, come from their official servers.",
      ],
    },
    {
      heading: "Software used to build Kavro Client",
      body: [
        "The page is built with Preact (MIT licence), @preact/signals (MIT licence) and Lucide icons (ISC licence), and set in the Inter typeface (SIL Open Font License 1.1).",
        "The native program uses libcurl (curl licence), OpenSSL (Apache License 2.0), libzip (BSD licence), zlib (zlib licence), Brotli (MIT licence), toml++ (MIT licence), Asio (Boost Software License), {fmt} (MIT licence), libsecret (LGPL 2.1), WebKitGTK and GTK (LGPL 2.1) and libsodium (ISC licence).",
        "The companion mod is built with the Fabric toolchain (Apache License 2.0).",
      ],
    },
    {
      heading: "Reporting a problem",
      body: [
        `To report an infringement, or a copy of Kavro Client shared or sold without permission, write to ${CONTACT_ADDRESS}.`,
      ],
    },
  ],
};

export const LEGAL_DOCUMENTS: readonly LegalDocument[] = [terms, privacy, notices];
