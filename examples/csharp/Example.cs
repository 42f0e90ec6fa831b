// SPDX-License-Identifier: MIT
// A first program for the Zarbo board: ping it, read the sensors, run the
// motor briefly.  Example.exe [PORT]
using System;

public static class Example
{
    // Returns result when it is not a failure; otherwise says what failed and exits.
    static int Check(int result, string what)
    {
        if (result >= 0) return result;
        Console.Error.WriteLine(what + ": " + ZarboLink.Describe(result));
        ZarboLink.Close();
        Environment.Exit(1);
        return result;
    }

    public static void Main(string[] arguments)
    {
        int port = arguments.Length > 0 ? int.Parse(arguments[0]) : 1;
        Check(ZarboLink.Connect(port), "COM" + port);
        Check(ZarboLink.Ping(), "ping");
        Console.WriteLine("board answered");
        for (int number = 1; number <= 8; ++number)
            Console.WriteLine("sensor " + number + ": " + Check(ZarboLink.Sensor(number), "sensor"));
        Check(ZarboLink.SetMotorPower(3), "power");
        Check(ZarboLink.MotorOn(), "motor on");
        Console.WriteLine("motor on at power 3");
        Check(ZarboLink.MotorOff(), "motor off");
        Console.WriteLine("motor off");
        ZarboLink.Close();
    }
}
