package com.vek.sysmgt.tolvino.dataproc.jni;

/** The result of a Tarn native: ten words of the library's result record. */
public class TarnRet {
    public int iReturnCode;
    public int iAPIReturnCode;
    public int iIOCTLReturnCode;
    public int iRetryNumber;
    public int iunSignedReturnValue;
    public int iSignedReturnValue;
    public int iSenseDataErrorCode;
    public int iSenseKey;
    public int iSenseCode;
    public int iSenseCodeQualifier;

    public TarnRet() {}

    /** The ten words in field order. */
    public int[] words() {
        return new int[] {iReturnCode, iAPIReturnCode, iIOCTLReturnCode, iRetryNumber, iunSignedReturnValue,
            iSignedReturnValue, iSenseDataErrorCode, iSenseKey, iSenseCode, iSenseCodeQualifier};
    }

    @Override
    public String toString() {
        return java.util.Arrays.toString(words());
    }
}
