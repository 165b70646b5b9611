#pragma once

class ScanController;

// Gives the controller the host information and port phases, so the window
// and the command-line scanner run the same engine.
void InstallScanPhases(ScanController& controller);
