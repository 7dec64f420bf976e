package com.vek.sysmgt.tolvino.dataproc.bridgetest;

/** The recording library behind the test build of the natives (libstortarn_probe). */
public final class ProbeControl {
    private ProbeControl() {}

    /** The operations called since the last take, one line each. */
    public static native String takeCalls();
    /** The fourteen words of the result every operation answers. */
    public static native void setAnswer(int[] words);
    /** The bytes the XML operations answer; null: they leave the caller's text as it is. */
    public static native void setText(byte[] text);
    public static native void setCount(long count);
    /** The next library objects cannot be made. */
    public static native void setFailCreate(boolean fail);
    public static native int liveLibraries();
}
