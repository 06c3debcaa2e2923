package stationtest;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

/**
 * The stand-in station of the webshm tests, run as a child process: it
 * creates the three segments as stationd does and stores or reads the
 * named fields of the layout header ("c.EthUsr[2]", "m.StationState", or
 * "c", "m", "n" for whole records) on request. One request at a time.
 */
final class Station {
  private final Process process;
  private final Writer in;
  private final BufferedReader out;

  Station(String program) throws IOException {
    ProcessBuilder builder = new ProcessBuilder(program);
    // The run-time preloaded into the VM is not the stand-in's own.
    builder.environment().remove("LD_PRELOAD");
    builder.redirectError(ProcessBuilder.Redirect.INHERIT);
    process = builder.start();
    in = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.US_ASCII);
    out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
    String greeting = out.readLine();
    if (!"ready".equals(greeting)) throw new IOException("stand-in station said " + greeting);
  }

  synchronized byte[] get(String field) throws IOException {
    String reply = command("get " + field);
    byte[] bytes = new byte[reply.length() / 2];
    for (int i = 0; i < bytes.length; ++i)
      bytes[i] = (byte) Integer.parseInt(reply.substring(2 * i, 2 * i + 2), 16);
    return bytes;
  }

  synchronized void set(String field, byte[] bytes) throws IOException {
    StringBuilder hex = new StringBuilder();
    for (byte b : bytes) hex.append(String.format("%02x", b & 0xff));
    String reply = command("set " + field + " " + hex);
    if (!reply.equals("ok")) throw new IOException(reply);
  }

  private String command(String line) throws IOException {
    in.write(line + "\n");
    in.flush();
    String reply = out.readLine();
    if (reply == null) throw new IOException("the stand-in station ended");
    if (reply.startsWith("error")) throw new IOException(reply);
    return reply;
  }

  void close() throws IOException, InterruptedException {
    in.close();
    process.waitFor();
  }
}
