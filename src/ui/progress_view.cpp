#include "progress_view.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

#include "job_summary.h"

namespace {

// The share done in thousandths: 1200 of 5000 rows give 1200 * 1000 / 5000 = 240. A zero or
// negative total gives 0 instead of a division by zero, and the clamp holds the bar at 1000 when
// more rows arrive than were counted.
int Permille(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::clamp<int64_t>(done * 1000 / total, 0, 1000));
}

// A negative total means the rows were not counted, so just the number done is named; a total of 0
// is a real count and reads "0 of 0 rows".
QString Rows(int64_t done, int64_t total) {
  return total >= 0 ? QString("%1 of %2 rows").arg(done).arg(total) : QString("%1 rows").arg(done);
}

QString Duration(double seconds) { return QString::fromStdString(DurationText(seconds)); }

}  // namespace

TProgressTexts ProgressTexts(const TProgressSnapshot& progress) {
  TProgressTexts texts;
  if (progress.Phase == TJobPhase::None) return texts;
  texts.Status = QString("%1 | %2")
                     .arg(QString::fromStdString(PhaseCaption(progress.Phase)))
                     .arg(Duration(progress.Elapsed));
  const QString step = QString::fromStdString(progress.Step);
  switch (progress.Phase) {
    case TJobPhase::Schema:
      texts.Overall = "Creating the schema";
      break;
    case TJobPhase::Data:
      if (progress.TableCount > 0) {
        // Rows when every table is counted, else tables done.
        texts.OverallPermille =
            progress.RowsTotal > 0
                ? Permille(progress.RowsDone, progress.RowsTotal)
                : Permille(std::max(0, progress.TableIndex - 1), progress.TableCount);
        texts.Overall = QString("Table %1 of %2: %3")
                            .arg(progress.TableIndex)
                            .arg(progress.TableCount)
                            .arg(Rows(progress.RowsDone, progress.RowsTotal));
        // The time left of the whole job, its builds included.
        if (const double eta = progress.JobEtaSeconds(); progress.BuildCount > 0 && eta >= 0)
          texts.Overall += QString(", about %1 left in all (estimate)").arg(Duration(eta));
      }
      break;
    case TJobPhase::Keys:
      if (progress.BuildCount > 0) {
        // The builds weighed by the rows of their tables.
        texts.OverallPermille = progress.BuildsPermille();
        texts.Overall =
            QString("Keys and indices: %1 of %2")
                .arg(progress.BuildIndex > 0 ? progress.BuildIndex : progress.BuildsPast)
                .arg(progress.BuildCount);
        const double eta = progress.BuildsEtaSeconds();
        texts.Overall += eta >= 0 ? QString(", about %1 left (estimate)").arg(Duration(eta))
                                  : QString(", estimating the time left");
        break;
      }
      [[fallthrough]];
    default:
      // The rows are in; keys, indices, triggers and grants follow.
      texts.OverallPermille = 1000;
      texts.Overall =
          QString("Rows copied: %1; now %2").arg(progress.RowsDone).arg(PhaseName(progress.Phase));
      break;
  }
  if (progress.Phase == TJobPhase::Data && progress.TableIndex > 0) {
    const int percent = progress.TablePercent();
    texts.CurrentPermille = percent >= 0 ? Permille(progress.TableRows, progress.TableTotal) : -1;
    texts.Current = QString("%1: %2, %3 rows/s")
                        .arg(QString::fromStdString(progress.TableName))
                        .arg(Rows(progress.TableRows, progress.TableTotal))
                        .arg(static_cast<qint64>(progress.RowsPerSecond()));
    if (const double eta = progress.EtaSeconds(); eta >= 0)
      texts.Current += QString(", %1 left").arg(Duration(eta));
  } else if (!step.isEmpty()) {
    texts.CurrentPermille = -1;
    texts.Current = QString("%1 (for %2)").arg(step).arg(Duration(progress.StepSeconds));
  }
  return texts;
}

TProgressView::TProgressView(QWidget* parent) : QWidget(parent) {
  setObjectName("Progress");
  lbOverall = new QLabel("Job", this);
  lbOverall->setObjectName("lbOverall");
  pbOverall = new QProgressBar(this);
  pbOverall->setObjectName("pbOverall");
  lbCurrent = new QLabel("Table", this);
  lbCurrent->setObjectName("lbCurrent");
  pbCurrent = new QProgressBar(this);
  pbCurrent->setObjectName("pbCurrent");
  for (QProgressBar* bar : {pbOverall, pbCurrent}) {
    bar->setRange(0, 1000);
    bar->setTextVisible(true);
    bar->setFormat("");
  }
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(lbOverall, 0, 0);
  grid->addWidget(pbOverall, 0, 1);
  grid->addWidget(lbCurrent, 1, 0);
  grid->addWidget(pbCurrent, 1, 1);
  lbSummary = new QLabel(this);
  lbSummary->setObjectName("lbSummary");
  lbSummary->setWordWrap(true);
  lbSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbSummary->hide();
  grid->addWidget(lbSummary, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
}

TProgressTexts TProgressView::Show(const TProgressSnapshot& progress) {
  const TProgressTexts texts = ProgressTexts(progress);
  pbOverall->setValue(texts.OverallPermille);
  pbOverall->setFormat(texts.Overall);
  // A step of unknown length shows its text on an empty bar.
  pbCurrent->setValue(std::max(0, texts.CurrentPermille));
  pbCurrent->setFormat(texts.Current);
  return texts;
}

void TProgressView::Clear() {
  for (QProgressBar* bar : {pbOverall, pbCurrent}) {
    bar->setValue(0);
    bar->setFormat("");
  }
  lbSummary->clear();
  lbSummary->hide();
}

QString TProgressView::EndCaption(TEnd end) {
  switch (end) {
    case TEnd::Finished:
      return "Finished";
    case TEnd::Stopped:
      return "Stopped";
    case TEnd::Failed:
      return "Failed";
    case TEnd::NotStarted:
      break;
  }
  return "Not started";
}

void TProgressView::Finish(TEnd end, const TProgressSnapshot& progress, const QString& summary) {
  Clear();
  if (end == TEnd::Finished) {
    pbOverall->setValue(1000);
  } else if (end != TEnd::NotStarted) {
    // Where it stopped.
    pbOverall->setValue(ProgressTexts(progress).OverallPermille);
  }
  pbOverall->setFormat(EndCaption(end));
  if (!summary.isEmpty()) {
    lbSummary->setText(summary);
    lbSummary->show();
  }
}
