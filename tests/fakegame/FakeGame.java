// A stand-in for the game in end-to-end tests. It reads what to do from the environment variable FAKEGAME_SCRIPT,
// then "fakegame.properties" in its working folder (the instance's game folder), then the "fakegame.properties"
// entry of each enabled jar in its mods folder (a later source wins), reports what it was started with, prints
// plain lines and log4j XML events, starts the command "leftover" (through sh, on its own output) when given, and then
// exits, crashes or waits to be stopped.
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.Properties;

public final class FakeGame {
  private FakeGame() {}

  private static String env(String name) {
    String value = System.getenv(name);
    return value == null ? "<unset>" : value;
  }

  private static String after(List<String> args, String flag) {
    int at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args.get(at + 1) : "<missing>";
  }

  private static String sha256(String text) {
    try {
      byte[] digest = java.security.MessageDigest.getInstance("SHA-256").digest(text.getBytes(StandardCharsets.UTF_8));
      StringBuilder hex = new StringBuilder();
      for (byte b : digest) hex.append(String.format("%02x", b));
      return hex.toString();
    } catch (java.security.NoSuchAlgorithmException e) {
      return "<none>";
    }
  }

  private static void event(String level, String message) {
    System.out.println("<log4j:Event logger=\"net.minecraft.client.sounds.SoundEngine\" timestamp=\""
        + System.currentTimeMillis() + "\" level=\"" + level + "\" thread=\"Render thread\">");
    System.out.println("  <log4j:Message><![CDATA[" + message + "]]></log4j:Message>");
    System.out.println("</log4j:Event>");
  }

  private static String quoted(String text) {
    StringBuilder out = new StringBuilder("\"");
    for (char c : text.toCharArray()) {
      if (c == '"' || c == '\\') out.append('\\').append(c);
      else if (c < 0x20) out.append(String.format("\\u%04x", (int) c));
      else out.append(c);
    }
    return out.append('"').toString();
  }

  // Which combination an auto-tune run measures: its preset tag, with ".vulkan" when its profiles name VulkanMod. A
  // test keys per-run behaviour on it: "bench.fps.{run}=avg,low1" and "mode.{run}=crash|wait".
  private static String run() {
    String preset = System.getProperty("kavro.bench.tag.preset", "");
    String profiles = System.getProperty("kavro.bench.tag.profiles", "");
    return preset + (java.util.Arrays.asList(profiles.split(",")).contains("vulkan") ? ".vulkan" : "");
  }

  // What the companion mod does in a benchmark run: report the properties it was given, announce its phases, and
  // write kavro-bench/result-{id}.json (its series from "bench.series" when given) with the run's tags before the
  // result marker. The id "per-run" becomes the
  // run's key with "-" for ".".
  private static void benchmark(String id, Properties script) throws IOException {
    if (id.equals("per-run")) id = "run-" + run().replace('.', '-');
    String[] fps = script.getProperty("bench.fps." + run(), "144.0,90.5").split(",");
    String create = System.getProperty("kavro.bench.create");
    int seconds = Integer.parseInt(System.getProperty("kavro.bench.run"));
    java.util.TreeMap<String, String> tags = new java.util.TreeMap<>();
    String prefix = "kavro.bench.tag.";
    for (String name : System.getProperties().stringPropertyNames()) {
      if (name.startsWith(prefix)) tags.put(name.substring(prefix.length()), System.getProperty(name));
    }
    System.out.println("FAKEGAME bench create=" + create + " run=" + seconds + " tags=" + tags);
    System.out.println("[Render thread/INFO]: KAVRO_BENCH_PHASE world creating");
    System.out.println("KAVRO_BENCH_PHASE  measure " + seconds + "s");
    StringBuilder tagJson = new StringBuilder();
    for (java.util.Map.Entry<String, String> tag : tags.entrySet()) {
      if (tagJson.length() > 0) tagJson.append(',');
      tagJson.append(quoted(tag.getKey())).append(':').append(quoted(tag.getValue()));
    }
    String created = script.getProperty("bench.created", Long.toString(System.currentTimeMillis() / 1000));
    String json = "{\"id\":" + quoted(id) + ",\"label\":" + quoted(tags.getOrDefault("label", "")) + ",\"created\":"
        + created + ",\"seconds\":" + seconds + ",\"duration\":" + seconds + ".0,\"frames\":" + (seconds * 144)
        + ",\"avg_fps\":" + fps[0] + ",\"low1_fps\":" + fps[1] + ",\"low01_fps\":60.25,\"series\":" + script.getProperty("bench.series", "[[0,140.0],[1,148.0]]") + ","
        + "\"environment\":{\"java\":" + quoted(System.getProperty("java.version")) + "},\"tags\":{" + tagJson
        + "}}";
    Path folder = Paths.get("kavro-bench");
    Files.createDirectories(folder);
    Files.write(folder.resolve("result-" + id + ".json"), json.getBytes(StandardCharsets.UTF_8));
    System.out.println("KAVRO_BENCH_RESULT " + id);
  }

  // What the companion mod's account switcher does: one request per connection to the launcher's account bridge,
  // with the port and key from the properties the launcher gave the game. "bridge" lists the requests: list,
  // session:UUID, add, wrong_key, crlf, long (9,000 bytes, no line feed). Each answer is printed as
  // "FAKEGAME bridge NAME sha256=HASH lines=N", HASH of the answer's bytes, N its line feeds; the key goes to
  // "bridge-key.txt" for the test, which looks for it where it must not be.
  private static void bridge(String requests) throws IOException {
    String port = System.getProperty("kavro.accounts.port");
    String key = System.getProperty("kavro.accounts.key");
    if (port == null || key == null) {
      System.out.println("FAKEGAME bridge none");
      return;
    }
    Files.write(Paths.get("bridge-key.txt"), key.getBytes(StandardCharsets.UTF_8));
    for (String request : requests.split(",")) {
      String name = request.contains(":") ? request.substring(0, request.indexOf(':')) : request;
      String line;
      if (name.equals("session")) {
        line = "{\"op\":\"session\",\"key\":" + quoted(key) + ",\"uuid\":" + quoted(request.substring(8)) + "}\n";
      } else if (name.equals("wrong_key")) {
        char last = key.charAt(key.length() - 1);
        line = "{\"op\":\"list\",\"key\":" + quoted(key.substring(0, key.length() - 1) + (last == 'a' ? 'b' : 'a'))
            + "}\n";
      } else if (name.equals("crlf")) {
        line = "{\"op\":\"list\",\"key\":" + quoted(key) + "}\r\n";
      } else if (name.equals("long")) {
        line = "{\"op\":\"list\",\"pad\":\"" + "x".repeat(9000) + "\",\"key\":" + quoted(key) + "}";
      } else {
        line = "{\"op\":" + quoted(name) + ",\"key\":" + quoted(key) + "}\n";
      }
      try (java.net.Socket socket = new java.net.Socket("127.0.0.1", Integer.parseInt(port))) {
        socket.getOutputStream().write(line.getBytes(StandardCharsets.UTF_8));
        socket.getOutputStream().flush();
        if (name.equals("long")) socket.shutdownOutput();
        java.io.ByteArrayOutputStream answer = new java.io.ByteArrayOutputStream();
        byte[] buffer = new byte[4096];
        try {
          for (int n; (n = socket.getInputStream().read(buffer)) > 0;) answer.write(buffer, 0, n);
        } catch (java.net.SocketException e) {
          // The launcher closes without reading the rest of a long request; what came before the reset counts.
        }
        String text = answer.toString(StandardCharsets.UTF_8);
        System.out.println("FAKEGAME bridge " + name + " sha256=" + sha256(text) + " lines="
            + text.chars().filter(c -> c == '\n').count());
      }
    }
  }

  // A mod that changes how the game behaves, as an installed mod would.
  private static void loadMods(Properties script) throws IOException {
    Path mods = Paths.get("mods");
    if (!Files.isDirectory(mods)) return;
    try (java.util.stream.Stream<Path> jars = Files.list(mods)) {
      for (Path jar : (Iterable<Path>) jars.sorted()::iterator) {
        if (!jar.getFileName().toString().endsWith(".jar")) continue;
        try (java.util.zip.ZipFile zip = new java.util.zip.ZipFile(jar.toFile())) {
          java.util.zip.ZipEntry entry = zip.getEntry("fakegame.properties");
          if (entry != null) script.load(zip.getInputStream(entry));
        } catch (java.util.zip.ZipException e) {
          // Not a zip: a placeholder file of the tests.
        }
      }
    }
  }

  public static void main(String[] argv) throws IOException, InterruptedException {
    Properties script = new Properties();
    String given = System.getenv("FAKEGAME_SCRIPT");
    if (given != null) script.load(new java.io.StringReader(given));
    Path file = Paths.get("fakegame.properties");
    if (Files.exists(file)) {
      try (FileInputStream in = new FileInputStream(file.toFile())) {
        script.load(in);
      }
    }
    loadMods(script);
    List<String> args = Arrays.asList(argv);
    System.out.println("FAKEGAME args version=" + after(args, "--version") + " demo=" + args.contains("--demo")
        + " gameDir=" + Paths.get(after(args, "--gameDir")).equals(Paths.get("").toAbsolutePath()));
    System.out.println("FAKEGAME env _JAVA_OPTIONS=" + env("_JAVA_OPTIONS") + " JAVA_TOOL_OPTIONS="
        + env("JAVA_TOOL_OPTIONS") + " KAVRO_INSTANCE=" + env("KAVRO_INSTANCE"));
    System.out.println("Setting user: Player --accessToken " + after(args, "--accessToken"));
    // The launcher masks the token in what it shows; its digest tells a test which token the game was given.
    System.out.println("FAKEGAME token sha256=" + sha256(after(args, "--accessToken")));
    System.err.println("plain line on standard error   ");
    event("INFO", "Sound engine started");
    if (Boolean.parseBoolean(script.getProperty("bench", "false"))) {
      System.out.println("KAVRO_BENCH_PHASE warmup");
      System.out.println("KAVRO_BENCH_RESULT result-1.json");
    }
    String requests = script.getProperty("bridge");
    if (requests != null) bridge(requests);
    String result = script.getProperty("bench.result");
    if (result != null && System.getProperty("kavro.bench.run") != null) benchmark(result, script);
    System.out.flush();

    // What an in-game link or "Open Pack Folder" starts: a program that outlives the game, on the game's output.
    String leftover = script.getProperty("leftover");
    if (leftover != null) {
      new ProcessBuilder("sh", "-c", leftover)
          .redirectInput(ProcessBuilder.Redirect.from(new java.io.File("/dev/null")))
          .redirectOutput(ProcessBuilder.Redirect.INHERIT)
          .redirectError(ProcessBuilder.Redirect.INHERIT)
          .start();
      System.out.println("FAKEGAME left behind");
      System.out.flush();
    }

    // A plain launch is the run "play"; benchmark and auto-tune runs go by their tags.
    String launch = System.getProperty("kavro.bench.run") == null ? "play" : run();
    String mode = script.getProperty("mode." + launch, script.getProperty("mode", "exit"));
    int code = Integer.parseInt(script.getProperty("code." + launch, script.getProperty("code", "0")));
    if (mode.equals("crash")) {
      // The game's own log of this run, as the real game writes it while it runs.
      String latest = script.getProperty("latest.log");
      if (latest != null) {
        Files.createDirectories(Paths.get("logs"));
        Files.write(Paths.get("logs", "latest.log"), latest.getBytes(StandardCharsets.UTF_8));
      }
      Path reports = Paths.get("crash-reports");
      Files.createDirectories(reports);
      Files.write(reports.resolve("crash-2030-01-01_00.00.00-client.txt"),
          ("---- Minecraft Crash Report ----\n// Fake\n\nTime: now\nDescription: Unexpected error\n\n"
              + "java.lang.IllegalStateException: fake failure\n\tat FakeGame.main(FakeGame.java)\n")
              .getBytes(StandardCharsets.UTF_8));
      event("ERROR", "Game crashed! Crash report saved to: crash-reports");
      System.out.flush();
      System.exit(code == 0 ? 255 : code);
    }
    if (mode.equals("wait")) {
      System.out.println("FAKEGAME waiting");
      System.out.flush();
      while (true) Thread.sleep(1000);
    }
    System.exit(code);
  }
}
