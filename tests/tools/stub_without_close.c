/* A library with 17 of the 19 exports: close and connect are missing, so a
 * lookup that also searches its dependencies would find libc's instead. */
#define EXPORT(name) int name(void) { return 1; }
EXPORT(beep) EXPORT(doAdd) EXPORT(ledOff) EXPORT(ledOn) EXPORT(motorCoast) EXPORT(motorOff) EXPORT(motorOn)
EXPORT(motorRd) EXPORT(motorThatway) EXPORT(motorThisway) EXPORT(ping) EXPORT(sensor) EXPORT(sensorMax)
EXPORT(sensorMin) EXPORT(setMotorPower) EXPORT(talk2Motor) EXPORT(version)
