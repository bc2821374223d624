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

  private static void event(String level, String message) {
    System.out.println("<log4j:Event logger=\"net.minecraft.client.sounds.SoundEngine\" timestamp=\""
        + System.currentTimeMillis() + "\" level=\"" + level + "\" thread=\"Render thread\">");
    System.out.println("  <log4j:Message><![CDATA[" + message + "]]></log4j:Message>");
    System.out.println("</log4j:Event>");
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
    System.err.println("plain line on standard error   ");
    event("INFO", "Sound engine started");
    if (Boolean.parseBoolean(script.getProperty("bench", "false"))) {
      System.out.println("KAVRO_BENCH_PHASE warmup");
      System.out.println("KAVRO_BENCH_RESULT result-1.json");
    }
    System.out.flush();

    String mode = script.getProperty("mode", "exit");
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
