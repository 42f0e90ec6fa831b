// SPDX-License-Identifier: MIT
// The ZarboLink library for .NET and Mono hosts, by P/Invoke. The same
// declarations serve on Windows (ZarboLink.dll beside the program, 32- or
// 64-bit to match the process) and on Linux (libZarboLink.so on the loader's
// path). Each export has its own C# name and is bound by EntryPoint, because
// "close" and "connect" are poor names for C# methods.
using System.Runtime.InteropServices;

public static class ZarboLink
{
    const string Library = "ZarboLink";
    // __stdcall, as the 32-bit DLL exports it; 64-bit Windows and Linux have one convention and ignore this.
    const CallingConvention Convention = CallingConvention.StdCall;

    [DllImport(Library, EntryPoint = "connect", CallingConvention = Convention)] public static extern int Connect(int port);
    [DllImport(Library, EntryPoint = "close", CallingConvention = Convention)] public static extern int Close();
    [DllImport(Library, EntryPoint = "ping", CallingConvention = Convention)] public static extern int Ping();
    [DllImport(Library, EntryPoint = "beep", CallingConvention = Convention)] public static extern int Beep();
    [DllImport(Library, EntryPoint = "ledOn", CallingConvention = Convention)] public static extern int LedOn();
    [DllImport(Library, EntryPoint = "ledOff", CallingConvention = Convention)] public static extern int LedOff();
    [DllImport(Library, EntryPoint = "sensor", CallingConvention = Convention)] public static extern int Sensor(int number);
    [DllImport(Library, EntryPoint = "sensorMax", CallingConvention = Convention)] public static extern int SensorMax(int number);
    [DllImport(Library, EntryPoint = "sensorMin", CallingConvention = Convention)] public static extern int SensorMin(int number);
    [DllImport(Library, EntryPoint = "motorOn", CallingConvention = Convention)] public static extern int MotorOn();
    [DllImport(Library, EntryPoint = "motorOff", CallingConvention = Convention)] public static extern int MotorOff();
    [DllImport(Library, EntryPoint = "motorRd", CallingConvention = Convention)] public static extern int MotorReverse();
    [DllImport(Library, EntryPoint = "motorThisway", CallingConvention = Convention)] public static extern int MotorThisway();
    [DllImport(Library, EntryPoint = "motorThatway", CallingConvention = Convention)] public static extern int MotorThatway();
    [DllImport(Library, EntryPoint = "motorCoast", CallingConvention = Convention)] public static extern int MotorCoast();
    [DllImport(Library, EntryPoint = "setMotorPower", CallingConvention = Convention)] public static extern int SetMotorPower(int level);
    [DllImport(Library, EntryPoint = "talk2Motor", CallingConvention = Convention)] public static extern int TalkToMotor(int selection);
    [DllImport(Library, EntryPoint = "version", CallingConvention = Convention)] public static extern int Version();
    [DllImport(Library, EntryPoint = "doAdd", CallingConvention = Convention)] public static extern int DoAdd(int a, int b);

    // What a negative result means, ending with the code.
    public static string Describe(int result)
    {
        string words;
        switch (result)
        {
            case -101: words = "could not open the serial port"; break;
            case -102: case -103: case -105: case -106: words = "could not configure the serial port"; break;
            case -104: words = "could not send the command: the port is not open or the write failed"; break;
            case -107: words = "no reply from the board within 100 ms"; break;
            case -108: words = "reading from the serial port failed"; break;
            case -109: words = "the board's answer had no reply header"; break;
            case -111: words = "the board did not acknowledge the command"; break;
            case -112: words = "the serial port reported data but delivered none"; break;
            case -115: words = "motor power must be 0 to 7"; break;
            case -210: words = "sensor number must be 1 to 8"; break;
            default: words = "not a ZarboLink error code"; break;
        }
        return words + " (" + result + ")";
    }
}
