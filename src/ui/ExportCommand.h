#pragma once

#include <QString>

class DialogHooks;
class ResultsModel;

// File > Export: writes the results list as the fixed-width text report,
// headed by the two range texts as the controls show them. Returns true when
// a file was written. Throws KorvaneError("Cannot create file ...") when the
// file cannot be created; the old file then stays as it was.
bool exportReport(const ResultsModel& model, const QString& startText, const QString& endText,
                  DialogHooks& hooks);
