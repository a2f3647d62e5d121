// How far a running job is, drawn from the job's progress: an overall bar
// (tables and rows of the whole job; during the key and index builds, the
// builds weighed by the rows of their tables) and a bar for the table being
// copied or the step being run.
#pragma once

#include <QString>
#include <QWidget>

#include "job_progress.h"

class QLabel;
class QProgressBar;

// What the two bars show for one reading of the progress.
struct TProgressTexts {
  int OverallPermille = 0;  // 0..1000
  QString Overall;          // "Table 3 of 12: 120000 of 1000000 rows",
                            // "Keys and indices: 3 of 12, about 0:45 left (estimate)"
  int CurrentPermille = 0;  // 0..1000; -1: busy, no known end
  QString Current;          // "EMPLOYEE: 1200 of 5000 rows, 98000 rows/s, 0:12 left"
  QString Status;           // "Data | 0:42"
};
TProgressTexts ProgressTexts(const TProgressSnapshot& progress);

class TProgressView : public QWidget {
  Q_OBJECT

 public:
  explicit TProgressView(QWidget* parent = nullptr);

  // Shows one reading; returns its texts, the status text among them.
  TProgressTexts Show(const TProgressSnapshot& progress);
  // Back to empty bars, no summary.
  void Clear();
  // How a job ended: the overall bar says it (full when it ran to its end,
  // where it stopped otherwise), the current bar is emptied and the whole
  // summary shows below the bars. A job that never began clears the bars.
  enum class TEnd { Finished, Stopped, Failed, NotStarted };
  void Finish(TEnd end, const TProgressSnapshot& progress, const QString& summary);
  static QString EndCaption(TEnd end);

  QLabel* lbOverall;
  QProgressBar* pbOverall;
  QLabel* lbCurrent;
  QProgressBar* pbCurrent;
  // The summary of the job that ended, word-wrapped so that all of it shows.
  QLabel* lbSummary;
};
