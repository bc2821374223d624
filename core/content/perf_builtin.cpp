// The two compiled-in performance manifests. Catalogue values come from genuine pack indexes and catalogue data;
// a value that data does not give is left empty (a size of 0), and the install takes it from the catalogue.
#include "core/content/perf_manifest.hpp"

namespace kavro {

namespace {

// Holds the manifest for Minecraft 1.8.9 as plain JSON text, which nothing in this file parses or
// checks, so a slip in the JSON still compiles and shows up when a reader parses it. The raw
// string takes quotes and line breaks as they stand and ends at the closing bracket followed by
// the json mark, so no backslash escapes are needed. Slugs tie the parts together: each slug in
// the base profile has its entry under mods, and the conflict names phosphor-legacy by slug. A
// slug need not equal the Fabric mod id: menufpsunlocker has the id mfpu.
constexpr std::string_view kPerf189 = R"json({
  "schema": 1,
  "id": "perf-1.8.9-fabric",
  "minecraft": "1.8.9",
  "loader": "fabric",
  "loader_version": "0.20.1",
  "generated_at": "2026-11-01T15:00:10+00:00",
  "source": "https://api.modrinth.com/v2",
  "profiles": {
    "base": [
      "legacy-fabric-api",
      "phosphor-legacy",
      "windows-priority-boost",
      "menufpsunlocker"
    ]
  },
  "replaces": {},
  "conflicts": [
    {
      "mod_ids": [
        "optifabric",
        "legacy-optifabric"
      ],
      "with": "phosphor-legacy",
      "reason": "OptiFine replaces the lighting and rendering code these mods patch."
    }
  ],
  "mods": [
    {
      "slug": "legacy-fabric-api",
      "title": "Legacy Fabric API",
      "profile": "base",
      "reason": "Required API for Legacy Fabric mods and the Kavro companion mod.",
      "project_id": "",
      "version_id": "",
      "version_number": "",
      "file_name": "",
      "url": "",
      "size": 0,
      "sha1": "",
      "sha512": "",
      "license": "NOASSERTION",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/legacy-fabric-api",
      "icon_url": null,
      "fabric": {
        "mod_id": "legacy-fabric-api",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "phosphor-legacy",
      "title": "Phosphor-Legacy",
      "profile": "base",
      "reason": "Faster lighting engine; removes most lighting stutter when chunks load.",
      "project_id": "fLCmgUPa",
      "version_id": "UdBfSdpd",
      "version_number": "",
      "file_name": "phosphor-legacy-0.1.5+1.8.9.jar",
      "url": "https://cdn.modrinth.com/data/fLCmgUPa/versions/UdBfSdpd/phosphor-legacy-0.1.5%2B1.8.9.jar",
      "size": 0,
      "sha1": "",
      "sha512": "545053cac160326707f9acf27599b16a1adea16817ac6c52cd25cd8af7755b9e34765182fe9c61b58238239799451b13db9ddd6286784710d672f470f9428a67",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/phosphor-legacy",
      "icon_url": null,
      "fabric": {
        "mod_id": "phosphor-legacy",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "windows-priority-boost",
      "title": "Windows Priority Boost",
      "profile": "base",
      "reason": "Registers Minecraft as a game with Windows so it gets scheduling priority.",
      "project_id": "",
      "version_id": "",
      "version_number": "",
      "file_name": "",
      "url": "",
      "size": 0,
      "sha1": "",
      "sha512": "",
      "license": "NOASSERTION",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/windows-priority-boost",
      "icon_url": null,
      "fabric": {
        "mod_id": "windows-priority-boost",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "menufpsunlocker",
      "title": "MenuFPSUnlocker",
      "profile": "base",
      "reason": "Lifts the 30/60 FPS cap in menus so menus feel as smooth as the game.",
      "project_id": "",
      "version_id": "",
      "version_number": "",
      "file_name": "",
      "url": "",
      "size": 0,
      "sha1": "",
      "sha512": "",
      "license": "NOASSERTION",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/menufpsunlocker",
      "icon_url": null,
      "fabric": {
        "mod_id": "mfpu",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    }
  ]
})json";

// Three profiles share thirteen mods here: eleven in base, one in quality-shaders, one in vulkan.
// The vulkan profile replaces six slugs, five from base and iris; taking the five out of base
// leaves six mods beside vulkanmod. The mods that require sodium (sodium-extra,
// reeses-sodium-options, iris) are all on that list, and cloth-config goes along with moreculling,
// which requires it. Iris pins sodium's version id rkdTcxoT, the one sodium's own entry carries,
// so change both together. The c2me conflict has a null "with", so a reader must accept a conflict
// tied to no mod. File names keep a plain plus sign where URLs write %2B.
constexpr std::string_view kPerf12111 = R"json({
  "schema": 1,
  "id": "perf-1.21.11-fabric",
  "minecraft": "1.21.11",
  "loader": "fabric",
  "loader_version": "0.20.1",
  "generated_at": "2026-11-01T19:02:42+00:00",
  "source": "https://api.modrinth.com/v2",
  "profiles": {
    "base": [
      "fabric-api",
      "sodium",
      "lithium",
      "ferrite-core",
      "immediatelyfast",
      "entityculling",
      "moreculling",
      "cloth-config",
      "sodium-extra",
      "reeses-sodium-options",
      "modmenu"
    ],
    "quality-shaders": [
      "iris"
    ],
    "vulkan": [
      "vulkanmod"
    ]
  },
  "replaces": {
    "vulkan": [
      "sodium",
      "sodium-extra",
      "reeses-sodium-options",
      "moreculling",
      "cloth-config",
      "iris"
    ]
  },
  "conflicts": [
    {
      "mod_ids": [
        "optifabric",
        "optifine"
      ],
      "with": "sodium",
      "reason": "OptiFine replaces the same renderer code as Sodium."
    },
    {
      "mod_ids": [
        "canvas"
      ],
      "with": "sodium",
      "reason": "Canvas is an alternative renderer and cannot run alongside Sodium."
    },
    {
      "mod_ids": [
        "embeddium",
        "rubidium",
        "magnesium"
      ],
      "with": "sodium",
      "reason": "Sodium ports for other loaders; duplicates the renderer."
    },
    {
      "mod_ids": [
        "vulkanmod"
      ],
      "with": "sodium",
      "reason": "VulkanMod replaces the renderer backend."
    },
    {
      "mod_ids": [
        "c2me"
      ],
      "with": null,
      "reason": "Not in the stack: chunk generation threading is server-side and has caused client instability in packs."
    }
  ],
  "mods": [
    {
      "slug": "fabric-api",
      "title": "Fabric API",
      "profile": "base",
      "reason": "Required API for Fabric mods and the Kavro companion mod.",
      "project_id": "P7dR8mSH",
      "version_id": "5zJNhXV2",
      "version_number": "",
      "file_name": "fabric-api-0.141.4+1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/P7dR8mSH/versions/5zJNhXV2/fabric-api-0.141.4%2B1.21.11.jar",
      "size": 2413332,
      "sha1": "13d3885dfec40313e2b3bf9ee639353272b9b48a",
      "sha512": "c092d48c6453bec3264f80f6a35bb334aba3112b5cd6c0e0b2676ce4d81e702cb1e522337f3a732348e757cc2226da3c601a314ae8766334f16af71a13bcc98d",
      "license": "Apache-2.0",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/fabric-api",
      "icon_url": null,
      "fabric": {
        "mod_id": "fabric-api",
        "provides": [
          "fabric"
        ],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "sodium",
      "title": "Sodium",
      "profile": "base",
      "reason": "Modern chunk renderer; largest FPS and frame-time gain. 0.8.14 is the release Iris 1.10.8 requires.",
      "project_id": "AANobbMI",
      "version_id": "rkdTcxoT",
      "version_number": "mc1.21.11-0.8.14-fabric",
      "file_name": "sodium-fabric-0.8.14+mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/AANobbMI/versions/rkdTcxoT/sodium-fabric-0.8.14%2Bmc1.21.11.jar",
      "size": 0,
      "sha1": "",
      "sha512": "04c43f9e8534b87a52c42ffd51b0e344d4ef92dc9cc52da33d13af6a18bf74b05380d2027f1e0db982698d0aff274c42741c1e21b313b0cd75ed3af005fc98d9",
      "license": "LicenseRef-Polyform-Shield-1.0.0",
      "license_note": "Polyform Shield 1.0.0. Not redistributed: downloaded from the Modrinth CDN on the user's machine.",
      "source_url": null,
      "project_url": "https://modrinth.com/mod/sodium",
      "icon_url": null,
      "fabric": {
        "mod_id": "sodium",
        "provides": [
          "indium"
        ],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "lithium",
      "title": "Lithium",
      "profile": "base",
      "reason": "Game logic optimisations; helps the integrated server in singleplayer, neutral in multiplayer.",
      "project_id": "gvQqBUqZ",
      "version_id": "Ow7wA0kG",
      "version_number": "",
      "file_name": "lithium-fabric-0.21.4+mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/gvQqBUqZ/versions/Ow7wA0kG/lithium-fabric-0.21.4%2Bmc1.21.11.jar",
      "size": 900462,
      "sha1": "203bdcb26e97b3217b045e1182651a7d7b6462ec",
      "sha512": "f14a5c3d2fad786347ca25083f902139694f618b7c103947f2fd067a7c5ee88a63e1ef8926f7d693ea79ed7d00f57317bae77ef9c2d630bf5ed01ac97a752b94",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/lithium",
      "icon_url": null,
      "fabric": {
        "mod_id": "lithium",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "ferrite-core",
      "title": "FerriteCore",
      "profile": "base",
      "reason": "Reduces memory usage of block states and models, lowering GC pressure.",
      "project_id": "uXXizFIs",
      "version_id": "Ii0gP3D8",
      "version_number": "",
      "file_name": "ferritecore-8.2.0-fabric.jar",
      "url": "https://cdn.modrinth.com/data/uXXizFIs/versions/Ii0gP3D8/ferritecore-8.2.0-fabric.jar",
      "size": 80138,
      "sha1": "c2e2f5e008f5bc9f401dfad8ca94909917006b65",
      "sha512": "3210926a82eb32efd9bcebabe2f6c053daf5c4337eebc6d5bacba96d283510afbde646e7e195751de795ec70a2ea44fef77cb54bf22c8e57bb832d6217418869",
      "license": "MIT",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/ferrite-core",
      "icon_url": null,
      "fabric": {
        "mod_id": "ferritecore",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "immediatelyfast",
      "title": "ImmediatelyFast",
      "profile": "base",
      "reason": "Batches immediate-mode rendering (HUD, text, entities, maps).",
      "project_id": "5ZwdcRci",
      "version_id": "QwkfUKSj",
      "version_number": "",
      "file_name": "ImmediatelyFast-Fabric-1.14.2+1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/5ZwdcRci/versions/QwkfUKSj/ImmediatelyFast-Fabric-1.14.2%2B1.21.11.jar",
      "size": 310445,
      "sha1": "4f17c6b7388f0afc5d24075dc2a294963f78c712",
      "sha512": "dedff930a4e317994579020eaeef9f56d81d5215d871372d206fc974842d87e80e4be15d8571a4eaa4320c2412701ea093ba4494a47e8988e3d448ec8adcba37",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/immediatelyfast",
      "icon_url": null,
      "fabric": {
        "mod_id": "immediatelyfast",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "entityculling",
      "title": "Entity Culling",
      "profile": "base",
      "reason": "Skips rendering entities and block entities hidden behind blocks using async ray tracing.",
      "project_id": "NNAgCjsB",
      "version_id": "j9D8p9DR",
      "version_number": "",
      "file_name": "entityculling-fabric-1.10.2-mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/NNAgCjsB/versions/j9D8p9DR/entityculling-fabric-1.10.2-mc1.21.11.jar",
      "size": 1604207,
      "sha1": "07425f2321600143113f02a3cc19900d6560244f",
      "sha512": "853eccc596bc0c4ee18afa8dd02f07744b71aa7709e8486c1a9d193fe951c61218581239e72e3731b95f1837d9b94b72ac03cbbe731454984a28330850480830",
      "license": "LicenseRef-tr7zw-Protective-License",
      "license_note": "tr7zw Protective License. Not redistributed: downloaded from the Modrinth CDN on the user's machine.",
      "source_url": null,
      "project_url": "https://modrinth.com/mod/entityculling",
      "icon_url": null,
      "fabric": {
        "mod_id": "entityculling",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "P7dR8mSH",
          "slug": "fabric-api",
          "version_id": null,
          "kind": "required"
        }
      ]
    },
    {
      "slug": "moreculling",
      "title": "More Culling",
      "profile": "base",
      "reason": "Additional block culling (leaves, signs, item frames, beacons).",
      "project_id": "51shyZVL",
      "version_id": "wOzykoLV",
      "version_number": "",
      "file_name": "moreculling-fabric-1.21.11-1.6.2.jar",
      "url": "https://cdn.modrinth.com/data/51shyZVL/versions/wOzykoLV/moreculling-fabric-1.21.11-1.6.2.jar",
      "size": 340975,
      "sha1": "11a929de62650cc536244d4c2ba889fa84c1c0f2",
      "sha512": "58cec88e84835c543d8604411f89a0984abe51f0332860354355ede290d2442fc33a86ecda1766e0b1a82ba4edfab27f3c9f6855c0af3234e200218b892756f2",
      "license": "GPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/moreculling",
      "icon_url": null,
      "fabric": {
        "mod_id": "moreculling",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "9s6osm5g",
          "slug": "cloth-config",
          "version_id": null,
          "kind": "required"
        }
      ]
    },
    {
      "slug": "cloth-config",
      "title": "Cloth Config API",
      "profile": "base",
      "reason": "Required configuration library for More Culling.",
      "project_id": "9s6osm5g",
      "version_id": "xuX40TN5",
      "version_number": "",
      "file_name": "cloth-config-21.11.153-fabric.jar",
      "url": "https://cdn.modrinth.com/data/9s6osm5g/versions/xuX40TN5/cloth-config-21.11.153-fabric.jar",
      "size": 1148427,
      "sha1": "4c224606a963bce223db5b27edb4959ecf40d4ee",
      "sha512": "8f455489d4b71069e998568cf4e1450116f4360a4eb481cd89117f629c6883164886cf63ca08ac4fc929dd13d1112152755a6216d4a1498ee6406ef102093e51",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/cloth-config",
      "icon_url": null,
      "fabric": {
        "mod_id": "cloth-config",
        "provides": [
          "cloth-config2"
        ],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    },
    {
      "slug": "sodium-extra",
      "title": "Sodium Extra",
      "profile": "base",
      "reason": "Extra toggles (animations, particles, fog, FPS counter) used by presets.",
      "project_id": "PtjYWJkn",
      "version_id": "yqY1efrC",
      "version_number": "",
      "file_name": "sodium-extra-fabric-0.8.3+mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/PtjYWJkn/versions/yqY1efrC/sodium-extra-fabric-0.8.3%2Bmc1.21.11.jar",
      "size": 394219,
      "sha1": "e8fd1eae0d589393189f64062ca1e46fc03f4ced",
      "sha512": "b268a22ec7d27a45142f839ecf9a902c4ead4a5ef01e480f9e042f700a75a12a0db6346914f5445be68136b849a068de88d54823444c5d13268cfc0661854465",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/sodium-extra",
      "icon_url": null,
      "fabric": {
        "mod_id": "sodium-extra",
        "provides": [],
        "depends": {
          "sodium": "*"
        },
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "AANobbMI",
          "slug": "sodium",
          "version_id": null,
          "kind": "required"
        },
        {
          "project_id": "Bh37bMuy",
          "slug": "reeses-sodium-options",
          "version_id": null,
          "kind": "optional"
        },
        {
          "project_id": "YL57xq9U",
          "slug": "iris",
          "version_id": null,
          "kind": "optional"
        }
      ]
    },
    {
      "slug": "reeses-sodium-options",
      "title": "Reese's Sodium Options",
      "profile": "base",
      "reason": "Usable options screen for Sodium and Sodium Extra.",
      "project_id": "Bh37bMuy",
      "version_id": "yIgAFMna",
      "version_number": "",
      "file_name": "reeses-sodium-options-fabric-2.0.3+mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/Bh37bMuy/versions/yIgAFMna/reeses-sodium-options-fabric-2.0.3%2Bmc1.21.11.jar",
      "size": 104577,
      "sha1": "fb452b122fd72e8540d32fbe3df01cc34a45ce41",
      "sha512": "13b54698be3cbecdcf544ff92186423652c6b1e91544864c979f51297a3159137f794db4e3ee21e0bae3abcf651bb4ecc0e2a5b4aa1eab1f1a81d6529fe82e59",
      "license": "MIT",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/reeses-sodium-options",
      "icon_url": null,
      "fabric": {
        "mod_id": "reeses-sodium-options",
        "provides": [],
        "depends": {
          "sodium": "*"
        },
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "AANobbMI",
          "slug": "sodium",
          "version_id": null,
          "kind": "required"
        },
        {
          "project_id": "PtjYWJkn",
          "slug": "sodium-extra",
          "version_id": null,
          "kind": "optional"
        },
        {
          "project_id": "YL57xq9U",
          "slug": "iris",
          "version_id": null,
          "kind": "optional"
        }
      ]
    },
    {
      "slug": "modmenu",
      "title": "Mod Menu",
      "profile": "base",
      "reason": "Mod list with per-mod settings; opened from the Kavro title screen.",
      "project_id": "mOgUt4GM",
      "version_id": "Tyk71iSw",
      "version_number": "",
      "file_name": "modmenu-17.0.0.jar",
      "url": "https://cdn.modrinth.com/data/mOgUt4GM/versions/Tyk71iSw/modmenu-17.0.0.jar",
      "size": 1115809,
      "sha1": "544a8b340ac3918d85bcc7d02eaff5372814354b",
      "sha512": "146f8c356f86c32e5aab76598e021ac123779c89fc7a51a486fccd2871d2751b02046b4eea3194e52f2e7f38abbb5f78301c8f49bde6e60e1839677db9c84e33",
      "license": "MIT",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/modmenu",
      "icon_url": null,
      "fabric": {
        "mod_id": "modmenu",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "P7dR8mSH",
          "slug": "fabric-api",
          "version_id": null,
          "kind": "required"
        }
      ]
    },
    {
      "slug": "iris",
      "title": "Iris Shaders",
      "profile": "quality-shaders",
      "reason": "Shader pack support. Optional, only for the Quality preset.",
      "project_id": "YL57xq9U",
      "version_id": "ka9PDlsN",
      "version_number": "1.10.8+1.21.11-fabric",
      "file_name": "iris-fabric-1.10.8+mc1.21.11.jar",
      "url": "https://cdn.modrinth.com/data/YL57xq9U/versions/ka9PDlsN/iris-fabric-1.10.8%2Bmc1.21.11.jar",
      "size": 0,
      "sha1": "",
      "sha512": "f0cad4b6af593b6fc25738c4ef5a2b346125f9693d25a0d486858e54798d2ea87b24d1497e1bb4391729d7d9e490f42771f7fb468d4e1420e372d8643f9e2055",
      "license": "LGPL-3.0-only",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/iris",
      "icon_url": null,
      "fabric": {
        "mod_id": "iris",
        "provides": [],
        "depends": {
          "sodium": "*"
        },
        "breaks": {}
      },
      "dependencies": [
        {
          "project_id": "AANobbMI",
          "slug": "sodium",
          "version_id": "rkdTcxoT",
          "kind": "required"
        }
      ]
    },
    {
      "slug": "vulkanmod",
      "title": "VulkanMod",
      "profile": "vulkan",
      "reason": "Vulkan renderer. Replaces Sodium for the highest uncapped FPS on modern GPUs; no shader support.",
      "project_id": "JYQhtZtO",
      "version_id": "pKxsFWrK",
      "version_number": "",
      "file_name": "VulkanMod_1.21.11-0.5.10.jar",
      "url": "https://cdn.modrinth.com/data/JYQhtZtO/versions/pKxsFWrK/VulkanMod_1.21.11-0.5.10.jar",
      "size": 20022544,
      "sha1": "b5f8ce46a1108b1a4ffdf8e6a3c1c8f9a37f464b",
      "sha512": "9bd26819b6826ed0563fb1436d6c09acfa445fd106bbdf84924e8e2dadb0ddb3fff7a6c720a406a338de9127bdf5b7060da4e9e95e4da38d81f019a067cd533d",
      "license": "NOASSERTION",
      "license_note": null,
      "source_url": null,
      "project_url": "https://modrinth.com/mod/vulkanmod",
      "icon_url": null,
      "fabric": {
        "mod_id": "vulkanmod",
        "provides": [],
        "depends": {},
        "breaks": {}
      },
      "dependencies": []
    }
  ]
})json";

}  // namespace

// Looks a manifest up by file name and hands back its JSON unparsed. The two texts have internal
// linkage, so other source files reach them through this function. The comparison is exact and
// case-sensitive, and each name is the manifest's own id followed by .json:
// "perf-1.8.9-fabric.json" finds the first text, while "perf-1.8.9-fabric" without the ending
// finds nothing. The result is a view into a string literal, which lives as long as the program,
// so a caller may hold it without copying and nothing has to be freed. No state is kept, so calls
// may come in any order and from any thread.
std::optional<std::string_view> builtin_perf_manifest_text(std::string_view name) {
  // The view converts to a filled optional without copying the text. This name must stay equal to
  // the id inside kPerf189 with .json added; the compiler does not compare the two, so renaming
  // one without the other would leave a manifest whose id no longer matches the name it is found
  // by.
  if (name == "perf-1.8.9-fabric.json") return kPerf189;
  // A further manifest needs both its own text constant above and a line like this one, because
  // the names are not derived from the texts. The version is part of the name and is matched as
  // text, not as a number: "perf-1.21.10-fabric.json" does not fall back to this manifest for
  // 1.21.11.
  if (name == "perf-1.21.11-fabric.json") return kPerf12111;
  // An unknown name, the empty one included, is an ordinary answer here and not an error: the
  // caller gets an empty optional and must test it before using the text. Being empty is distinct
  // from holding an empty text, so a missing manifest can't be mistaken for a blank one.
  return std::nullopt;
}

}  // namespace kavro
