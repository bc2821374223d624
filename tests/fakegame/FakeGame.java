// A stand-in for the game in end-to-end tests. It reads what to do from "fakegame.properties" in its working
// folder (the instance's game folder), reports what it was started with, prints plain lines and log4j XML events,
// and then exits, crashes or waits to be stopped.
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

  public static void main(String[] argv) throws IOException, InterruptedException {
    Properties script = new Properties();
    Path file = Paths.get("fakegame.properties");
    if (Files.exists(file)) {
      try (FileInputStream in = new FileInputStream(file.toFile())) {
        script.load(in);
      }
    }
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
    String result = script.getProperty("bench.result");
    if (result != null && System.getProperty("kavro.bench.run") != null) benchmark(result, script);
    System.out.flush();

    String mode = script.getProperty("mode." + run(), script.getProperty("mode", "exit"));
    int code = Integer.parseInt(script.getProperty("code", "0"));
    if (mode.equals("crash")) {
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
