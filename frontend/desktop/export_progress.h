// Exporting the clip from the dialog: the export runs on a worker thread
// while a small modal progress dialog shows how far it is and offers to
// cancel it.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "export_clip.h"

class QWidget;

// The export itself, as daselexport::ExportClip: called on the worker thread.
using ClipExporter = std::function<daselexport::ExportResult(
    const std::filesystem::path& input, const std::filesystem::path& output,
    daselexport::ExportFormat format, const daselexport::ProgressCallback& progress,
    std::stop_token stop)>;

// Exports from to to in format with exporter on a worker thread and waits
// for it, showing the progress over owner; Cancel (or closing the progress
// dialog) stops the export, which then returns Cancelled. The event loop runs
// meanwhile, so the windows keep painting; the modal progress dialog keeps
// the user's input from the other windows. A relative from is taken in the
// working directory at the call.
daselexport::ExportResult ExportWithProgress(
    QWidget* owner, const std::string& from, const std::string& to,
    daselexport::ExportFormat format, const ClipExporter& exporter = daselexport::ExportClip);
