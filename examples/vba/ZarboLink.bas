Attribute VB_Name = "ZarboLink"
' SPDX-License-Identifier: MIT
' ZarboLink.dll for VBA (Excel, Word, Access): import this module (File >
' Import File...), then call ZarboLinkLoad once with the folder that holds
' the DLL, then the zl functions. Every function takes and returns Long
' (32 bits); results below 0 are error codes, see ZarboLinkWords.
'
' The DLL must match Office, not Windows: 64-bit Office needs the 64-bit
' ZarboLink.dll, 32-bit Office (also on 64-bit Windows) the 32-bit one.
' The functions have zl names and their real names as Alias, because Close
' is a VBA statement.
Option Explicit

#If VBA7 Then
    ' Office 2010 and later, 32- and 64-bit.
    Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" (ByVal path As String) As LongPtr
    Public Declare PtrSafe Function zlConnect Lib "ZarboLink.dll" Alias "connect" (ByVal port As Long) As Long
    Public Declare PtrSafe Function zlClose Lib "ZarboLink.dll" Alias "close" () As Long
    Public Declare PtrSafe Function zlPing Lib "ZarboLink.dll" Alias "ping" () As Long
    Public Declare PtrSafe Function zlBeep Lib "ZarboLink.dll" Alias "beep" () As Long
    Public Declare PtrSafe Function zlLedOn Lib "ZarboLink.dll" Alias "ledOn" () As Long
    Public Declare PtrSafe Function zlLedOff Lib "ZarboLink.dll" Alias "ledOff" () As Long
    Public Declare PtrSafe Function zlSensor Lib "ZarboLink.dll" Alias "sensor" (ByVal number As Long) As Long
    Public Declare PtrSafe Function zlSensorMax Lib "ZarboLink.dll" Alias "sensorMax" (ByVal number As Long) As Long
    Public Declare PtrSafe Function zlSensorMin Lib "ZarboLink.dll" Alias "sensorMin" (ByVal number As Long) As Long
    Public Declare PtrSafe Function zlMotorOn Lib "ZarboLink.dll" Alias "motorOn" () As Long
    Public Declare PtrSafe Function zlMotorOff Lib "ZarboLink.dll" Alias "motorOff" () As Long
    Public Declare PtrSafe Function zlMotorRd Lib "ZarboLink.dll" Alias "motorRd" () As Long
    Public Declare PtrSafe Function zlMotorThisway Lib "ZarboLink.dll" Alias "motorThisway" () As Long
    Public Declare PtrSafe Function zlMotorThatway Lib "ZarboLink.dll" Alias "motorThatway" () As Long
    Public Declare PtrSafe Function zlMotorCoast Lib "ZarboLink.dll" Alias "motorCoast" () As Long
    Public Declare PtrSafe Function zlSetMotorPower Lib "ZarboLink.dll" Alias "setMotorPower" (ByVal level As Long) As Long
    Public Declare PtrSafe Function zlTalk2Motor Lib "ZarboLink.dll" Alias "talk2Motor" (ByVal selection As Long) As Long
    Public Declare PtrSafe Function zlVersion Lib "ZarboLink.dll" Alias "version" () As Long
    Public Declare PtrSafe Function zlDoAdd Lib "ZarboLink.dll" Alias "doAdd" (ByVal a As Long, ByVal b As Long) As Long
#Else
    ' Office 2007 and earlier: 32-bit only.
    Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
    Public Declare Function zlConnect Lib "ZarboLink.dll" Alias "connect" (ByVal port As Long) As Long
    Public Declare Function zlClose Lib "ZarboLink.dll" Alias "close" () As Long
    Public Declare Function zlPing Lib "ZarboLink.dll" Alias "ping" () As Long
    Public Declare Function zlBeep Lib "ZarboLink.dll" Alias "beep" () As Long
    Public Declare Function zlLedOn Lib "ZarboLink.dll" Alias "ledOn" () As Long
    Public Declare Function zlLedOff Lib "ZarboLink.dll" Alias "ledOff" () As Long
    Public Declare Function zlSensor Lib "ZarboLink.dll" Alias "sensor" (ByVal number As Long) As Long
    Public Declare Function zlSensorMax Lib "ZarboLink.dll" Alias "sensorMax" (ByVal number As Long) As Long
    Public Declare Function zlSensorMin Lib "ZarboLink.dll" Alias "sensorMin" (ByVal number As Long) As Long
    Public Declare Function zlMotorOn Lib "ZarboLink.dll" Alias "motorOn" () As Long
    Public Declare Function zlMotorOff Lib "ZarboLink.dll" Alias "motorOff" () As Long
    Public Declare Function zlMotorRd Lib "ZarboLink.dll" Alias "motorRd" () As Long
    Public Declare Function zlMotorThisway Lib "ZarboLink.dll" Alias "motorThisway" () As Long
    Public Declare Function zlMotorThatway Lib "ZarboLink.dll" Alias "motorThatway" () As Long
    Public Declare Function zlMotorCoast Lib "ZarboLink.dll" Alias "motorCoast" () As Long
    Public Declare Function zlSetMotorPower Lib "ZarboLink.dll" Alias "setMotorPower" (ByVal level As Long) As Long
    Public Declare Function zlTalk2Motor Lib "ZarboLink.dll" Alias "talk2Motor" (ByVal selection As Long) As Long
    Public Declare Function zlVersion Lib "ZarboLink.dll" Alias "version" () As Long
    Public Declare Function zlDoAdd Lib "ZarboLink.dll" Alias "doAdd" (ByVal a As Long, ByVal b As Long) As Long
#End If

' Loads ZarboLink.dll from folder (e.g. ThisWorkbook.Path), so that the
' Declare statements above find it; True when it loaded.
Public Function ZarboLinkLoad(ByVal folder As String) As Boolean
    ZarboLinkLoad = LoadLibraryA(folder & "\ZarboLink.dll") <> 0
End Function

' Which build of ZarboLink.dll this Office needs.
Public Function ZarboLinkBuild() As String
#If Win64 Then
    ZarboLinkBuild = "win64"
#Else
    ZarboLinkBuild = "win32"
#End If
End Function

' Words for a negative result, ending with the code.
Public Function ZarboLinkWords(ByVal result As Long) As String
    Dim words As String
    Select Case result
        Case -101: words = "could not open the serial port (is the COM number right, is another program using it?)"
        Case -102, -103, -105, -106: words = "could not configure the serial port"
        Case -104: words = "could not send the command: the port is not open or the write failed"
        Case -107: words = "no reply from the board within 100 ms (is it switched on and on this port?)"
        Case -108: words = "reading from the serial port failed"
        Case -109: words = "the board's answer had no reply header"
        Case -111: words = "the board did not acknowledge the command"
        Case -112: words = "the serial port reported data but delivered none"
        Case -115: words = "motor power must be 0 to 7"
        Case -210: words = "sensor number must be 1 to 8"
        Case Else: words = "not a ZarboLink error code"
    End Select
    ZarboLinkWords = words & " (" & result & ")"
End Function

' An example: ping the board on COM port and show sensor 3.
Public Sub ZarboLinkExample(Optional ByVal port As Long = 1)
    Dim result As Long
    If Not ZarboLinkLoad(ThisWorkbook.Path) Then
        MsgBox "ZarboLink.dll (" & ZarboLinkBuild() & ") is not in " & ThisWorkbook.Path
        Exit Sub
    End If
    result = zlConnect(port)
    If result = 1 Then result = zlPing()
    If result = 1 Then result = zlSensor(3)
    zlClose
    If result < 0 Then
        MsgBox "COM" & port & ": " & ZarboLinkWords(result)
    Else
        MsgBox "sensor 3 reads " & result
    End If
End Sub
