// The demo's stand-in for the game launcher: opens nothing, runs a few seconds, exits.
public final class DemoLauncher {
    public static void main(String[] args) throws Exception {
        System.out.println("Quillore demo launcher: started with Java " + System.getProperty("java.version"));
        Thread.sleep(5000);
        System.out.println("Quillore demo launcher: done");
    }
}
