function [records, spectra, state] = brisel_read_daily(path, varargin)
%BRISEL_READ_DAILY Read a Brisel daily file of spectra.
%   [RECORDS, SPECTRA, STATE] = BRISEL_READ_DAILY(PATH) reads the daily file
%   PATH written by Brisel_Converter: an 8-byte header (entry count, pixel
%   count), then entries of a 1264-byte record followed by the spectrum.
%
%   RECORDS is a 1-by-N struct array, one element per counted entry, in the
%   order of the file. Its fields are those of the record, every number a
%   double (so that arithmetic on them cannot overflow):
%     measurementType  1 spectrum, 3 zenith, 4 dark, 5 lamp, 8 offset
%     date             struct: year, day, month
%     startTime        struct: minute, hour, hundredths, second
%     endTime          struct: as startTime
%     start            datenum of the start, in UTC (see 'utcOffset'); NaN
%                      when the date and clock time are no calendar date-time
%                      of the years 1900 to 2200
%     end              datenum of the end; an end before the start is on the
%                      next day
%     infoText1        char, free text
%     infoText2        char, free text
%     scans            number of scans
%     exposureTime     exposure of one scan, seconds
%     totalTime        seconds
%     site             char, site name
%     longitude        degrees, as the input file gives it
%     latitude         degrees, as the input file gives it
%     azimuth          viewing azimuth, degrees
%     elevation        viewing elevation, degrees (90 the zenith)
%     fileName         char, file name text from the input
%     temperature      as the input file gives it
%   Texts end at their first NUL; each byte is one character (Latin-1).
%
%   SPECTRA is a PIXELS-by-N single matrix: column K is the spectrum of
%   RECORDS(K), its 4-byte values read as IEEE single precision.
%
%   STATE is a struct: state ('consistent', or 'tail' when bytes follow
%   the counted entries, which are then left out), recordCount,
%   pixelCount, length (bytes), completeEntries, tailBytes,
%   uncountedEntries (complete entries beyond the count) and locked (true
%   when the file was read under its shared lock).
%
%   [...] = BRISEL_READ_DAILY(PATH, true) passes over a first record that
%   looks wrong (as Brisel_Inspect --force does).
%
%   Options, as name and value after PATH (and FORCE):
%     'utcOffset', '+01:00'  the station clock runs that far ahead of UTC;
%                            the datenums are in UTC (without it the
%                            records' times are taken as UTC)
%     'lockTimeout', 5       seconds to wait for the file's shared lock
%                            (5 when not given; Inf waits without end)
%
%   The file is read in one pass under its shared lock, the lock that a
%   conversion holds exclusively while it appends an entry and a repair
%   while it rewrites the file, so that the records and the spectra belong
%   together. Octave and MATLAB have no call that takes such a lock: on
%   Linux and other systems with util-linux's flock command, Octave reads
%   the file through it (flock -s, then cat); in MATLAB, and where flock is
%   missing, the file is read without the lock (STATE.locked is false), and
%   a file that a conversion or a repair changes while it is read may give
%   an error or, rarely, spectra that do not belong to their records.
%
%   Errors, by identifier:
%     brisel:notDaily     the file is not a daily file: shorter than its
%                         header, a pixel count below 1 (every larger one
%                         is a detector size the converter takes), a
%                         negative entry count, or a first record dated
%                         outside the years 1900 to 2200, months 1 to 12,
%                         days 1 to 31, or of an unknown measurement type;
%                         a file that ends inside its first record is
%                         judged by the fields it holds whole and by the
%                         bytes it holds of the measurement type, which
%                         must begin one of the codes (even with FORCE)
%     brisel:damaged      the header counts more entries than the file holds
%     brisel:lockTimeout  the shared lock was not had within 'lockTimeout'
%                         seconds: another program holds the file
%     brisel:cannotRead   the file cannot be opened or read, or is not a
%                         regular file (a directory, a FIFO, a device)
%
%   Example:
%     [r, s] = brisel_read_daily('out/2017/roof_20170505.spe');
%     plot(mean(s(:, [r.measurementType] == 1), 2))
%     datestr([r.start])
%
%   The Python package brisel reads the same files (brisel.read_daily).

  [force, utcOffset, lockTimeout] = options_of(varargin);
  % Only a regular file is opened: the open of a FIFO would wait for a writer, and a device or
  % a directory is no daily file.
  if exist(path, 'file') ~= 0 && ~isfile(path)
    if isfolder(path)
      error('brisel:cannotRead', '%s: is a directory, not a daily file', path);
    end
    error('brisel:cannotRead', '%s: is not a regular file, so not a daily file', path);
  end
  [bytes, locked] = file_bytes(path, lockTimeout);
  [state, pixelCount] = state_of(path, bytes, force);
  state.locked = locked;

  kRecordSize = 1264;
  kHeaderSize = 8;
  n = state.recordCount;
  entrySize = kRecordSize + 4 * pixelCount;
  % The counted entries, one column each: the record's bytes, then the spectrum's.
  entries = reshape(bytes(kHeaderSize + 1:kHeaderSize + n * entrySize), entrySize, n);
  raw = entries(1:kRecordSize, :);
  spectra = reshape(typecast(reshape(entries(kRecordSize + 1:end, :), 1, []), 'single'), ...
                    pixelCount, n);
  if little_endian_host() == false
    spectra = swapbytes(spectra);
  end
  records = records_of(raw, utcOffset);
end

function [force, utcOffset, lockTimeout] = options_of(arguments)
  force = false;
  utcOffset = 0;
  lockTimeout = 5;
  if ~isempty(arguments) && ~ischar(arguments{1})
    force = logical(arguments{1});
    arguments = arguments(2:end);
  end
  if mod(numel(arguments), 2) ~= 0
    error('brisel:usage', 'options come as name and value: ''utcOffset'', ''+01:00''');
  end
  for k = 1:2:numel(arguments)
    switch lower(arguments{k})
      case 'utcoffset'
        utcOffset = offset_seconds(arguments{k + 1});
      case 'locktimeout'
        lockTimeout = arguments{k + 1};
        if ~isnumeric(lockTimeout) || ~isscalar(lockTimeout) || ~(lockTimeout >= 0)
          error('brisel:usage', 'lockTimeout must be a number of seconds, 0 or more');
        end
      otherwise
        error('brisel:usage', 'unknown option ''%s'' (utcOffset, lockTimeout)', arguments{k});
    end
  end
end

% Seconds the station clock runs ahead of UTC, of '+HH:MM' or '-HH:MM'.
function seconds = offset_seconds(text)
  parts = regexp(text, '^([+-])([0-9]{2}):([0-9]{2})$', 'tokens', 'once');
  if isempty(parts) || str2double(parts{2}) > 23 || str2double(parts{3}) > 59
    error('brisel:usage', ['utcOffset ''%s'' is not +HH:MM or -HH:MM (hours 00 to 23, ' ...
                           'minutes 00 to 59)'], text);
  end
  seconds = str2double(parts{2}) * 3600 + str2double(parts{3}) * 60;
  if parts{1} == '-'
    seconds = -seconds;
  end
end

% The file's bytes as a column of uint8, read in one pass: under its shared lock through
% util-linux's flock where Octave can run it, else plainly.
function [bytes, locked] = file_bytes(path, timeout)
  locked = exist('OCTAVE_VERSION', 'builtin') ~= 0 && isunix() && has_flock();
  if ~locked
    [fid, message] = fopen(path, 'r');
    if fid < 0
      error('brisel:cannotRead', '%s: cannot open this file for reading: %s', path, message);
    end
    bytes = fread(fid, Inf, 'uint8=>uint8');
    fclose(fid);
    return;
  end
  if ~isfinite(timeout)
    wait = '';
  else
    wait = sprintf(' -w %.3f', timeout);
  end
  % The shell opens the file on descriptor 3 (a failed open ends it with status 2), flock
  % takes the shared lock of that descriptor (75 when the wait ran out), and cat reads the
  % descriptor it locked: the file read is the file locked, whatever happens to its name.
  script = ['exec 3<"$1" && flock -s' wait ' -E 75 3 && exec cat <&3'];
  [status, out] = system(['sh -c ' quoted(script) ' sh ' quoted(path) ' 2>/dev/null']);
  if status == 75
    error('brisel:lockTimeout', ['%s: its shared lock was not had within %g s: another ' ...
          'program (a conversion appending, a repair) holds it; a longer lockTimeout ' ...
          'waits longer'], path, timeout);
  elseif status == 2
    error('brisel:cannotRead', '%s: cannot open this file for reading', path);
  elseif status ~= 0
    error('brisel:cannotRead', '%s: cannot take its shared lock and read it (status %d)', ...
          path, status);
  end
  bytes = reshape(uint8(out), [], 1);
end

function found = has_flock()
  persistent known;
  if isempty(known)
    [status, ~] = system('command -v flock >/dev/null 2>&1');
    known = status == 0;
  end
  found = known;
end

% `text` as one word for the shell.
function word = quoted(text)
  word = ['''' strrep(text, '''', '''\''''') ''''];
end

function little = little_endian_host()
  [~, ~, endian] = computer();
  little = endian == 'L';
end

% The state of the file of `bytes`, by the inspector's rule; raises brisel:notDaily and
% brisel:damaged.
function [state, pixelCount] = state_of(path, bytes, force)
  kRecordSize = 1264;
  kHeaderSize = 8;
  fileLength = numel(bytes);
  % A header value that the file ends inside of reads as 0.
  header = zeros(1, 2);
  for k = 1:2
    if fileLength >= 4 * k
      header(k) = double(number_at(bytes, 4 * (k - 1), 4, 'int32'));
    end
  end
  recordCount = header(1);
  pixelCount = header(2);
  state = struct('state', '', 'recordCount', recordCount, 'pixelCount', pixelCount, ...
                 'length', fileLength, 'completeEntries', 0, 'tailBytes', 0, ...
                 'uncountedEntries', 0, 'locked', false);
  if fileLength < kHeaderSize
    error('brisel:notDaily', '%s: not a daily file (%s, shorter than the 8-byte header)', ...
          path, count_of(fileLength, 'byte', 'bytes'));
  end
  % Every positive int32 is a detector size the converter takes; the header cannot hold more.
  if pixelCount < 1
    error('brisel:notDaily', '%s: not a daily file (pixel count %d)', path, pixelCount);
  end
  if recordCount < 0
    error('brisel:notDaily', '%s: not a daily file (record count %d)', path, recordCount);
  end
  % The first record tells a daily file from any other file: the bytes of it the file holds.
  held = min(fileLength - kHeaderSize, kRecordSize);
  if held > 0
    first = bytes(kHeaderSize + 1:kHeaderSize + held);
    if held < kRecordSize
      % Too few bytes to take as a record even with FORCE: they must begin one.
      if ~is_record_start(first)
        error('brisel:notDaily', ...
              '%s: not a daily file (%s after the header, not the start of a record)', ...
              path, count_of(held, 'byte', 'bytes'));
      end
    elseif ~force
      reason = first_record_reason(first);
      if ~isempty(reason)
        error('brisel:notDaily', '%s: not a daily file (%s)', path, reason);
      end
    end
  end
  entrySize = kRecordSize + 4 * pixelCount;
  complete = floor((fileLength - kHeaderSize) / entrySize);
  tailBytes = fileLength - kHeaderSize - complete * entrySize;
  state.completeEntries = complete;
  state.tailBytes = tailBytes;
  if recordCount > complete
    more = '';
    if tailBytes > 0
      more = [' and ' count_of(tailBytes, 'byte', 'bytes') ' more'];
    end
    error('brisel:damaged', '%s: damaged: the header counts %s, the file holds %s%s', path, ...
          count_of(recordCount, 'entry', 'entries'), ...
          count_of(complete, 'complete one', 'complete ones'), more);
  end
  if tailBytes == 0 && complete == recordCount
    state.state = 'consistent';
  else
    state.state = 'tail';
    state.uncountedEntries = complete - recordCount;
  end
end

% N and the word for one or for many, as the inspector writes a count.
function text = count_of(n, one, many)
  if n == 1
    text = sprintf('%d %s', n, one);
  else
    text = sprintf('%d %s', n, many);
  end
end

% Whether the bytes of a first record that the file ends inside of begin a record: each field
% they hold whole is plausible, and the bytes held of the measurement type begin one of the
% codes (each code is below 256, so its little-endian image is the code and three zeros).
function begins = is_record_start(bytes)
  held = numel(bytes);
  typeBytes = min(held, 4);
  codes = uint8([1 3 4 5 8]' * [1 0 0 0]);
  begins = any(all(codes(:, 1:typeBytes) == repmat(bytes(1:typeBytes)', 5, 1), 2));
  if begins && held >= 6
    year = number_at(bytes, 4, 2, 'int16');
    begins = year >= 1900 && year <= 2200;
  end
  if begins && held >= 7
    day = number_at(bytes, 6, 1, 'int8');
    begins = day >= 1 && day <= 31;
  end
  if begins && held >= 8
    month = number_at(bytes, 7, 1, 'int8');
    begins = month >= 1 && month <= 12;
  end
end

function reason = first_record_reason(raw)
  year = number_at(raw, 4, 2, 'int16');
  day = number_at(raw, 6, 1, 'int8');
  month = number_at(raw, 7, 1, 'int8');
  type = number_at(raw, 0, 4, 'int32');
  reason = '';
  if year < 1900 || year > 2200
    reason = sprintf('first entry dated in the year %d', year);
  elseif month < 1 || month > 12
    reason = sprintf('first entry dated in month %d', month);
  elseif day < 1 || day > 31
    reason = sprintf('first entry dated on day %d', day);
  elseif ~any(type == [1 3 4 5 8])
    reason = sprintf('first entry of measurement type %d', type);
  end
end

% The number of `type` at byte `offset` of the column `bytes`.
function value = number_at(bytes, offset, count, type)
  value = field_values(reshape(bytes, [], 1), offset, count, type);
end

% The values of one field of every record (a column of `raw` each), as a row of doubles.
function values = field_values(raw, offset, bytes, type)
  block = raw(offset + 1:offset + bytes, :);
  values = typecast(block(:)', type);
  if ~little_endian_host()
    values = swapbytes(values);
  end
  values = double(values);
end

% The texts of one field of every record, each up to its first NUL, as a cell row.
function texts = field_texts(raw, offset, bytes)
  block = raw(offset + 1:offset + bytes, :);
  texts = cell(1, size(raw, 2));
  for k = 1:size(raw, 2)
    column = block(:, k)';
    stop = find(column == 0, 1);
    if ~isempty(stop)
      column = column(1:stop - 1);
    end
    texts{k} = char(column);
  end
end

% The UTC datenums of the start and the end of each record, NaN where the date and clock
% times are no calendar date-time of the years 1900 to 2200 (the rule of Brisel's times).
function [starts, ends] = times_of(raw, utcOffset)
  year = field_values(raw, 4, 2, 'int16');
  day = field_values(raw, 6, 1, 'int8');
  month = field_values(raw, 7, 1, 'int8');
  clock = @(offset) field_values(raw, offset + 1, 1, 'uint8') * 3600 + ...
                    field_values(raw, offset, 1, 'uint8') * 60 + ...
                    field_values(raw, offset + 3, 1, 'uint8');
  valid = year >= 1900 & year <= 2200 & month >= 1 & month <= 12 & day >= 1;
  leap = mod(year, 4) == 0 & (mod(year, 100) ~= 0 | mod(year, 400) == 0);
  lengths = [31 28 31 30 31 30 31 31 30 31 30 31];
  valid(valid) = day(valid) <= lengths(month(valid)) + (month(valid) == 2 & leap(valid));
  for offset = [8 12]
    valid = valid & field_values(raw, offset + 1, 1, 'uint8') <= 23 & ...
            field_values(raw, offset, 1, 'uint8') <= 59 & ...
            field_values(raw, offset + 3, 1, 'uint8') <= 59;
  end
  startSeconds = clock(8);
  endSeconds = clock(12);
  endSeconds = endSeconds + 86400 * (endSeconds < startSeconds);
  midnight = nan(size(year));
  midnight(valid) = datenum(year(valid), month(valid), day(valid));
  starts = midnight + (startSeconds - utcOffset) / 86400;
  ends = midnight + (endSeconds - utcOffset) / 86400;
end

function records = records_of(raw, utcOffset)
  numbers = @(offset, bytes, type) num2cell(field_values(raw, offset, bytes, type));
  clock = @(offset) struct('minute', numbers(offset, 1, 'uint8'), ...
                           'hour', numbers(offset + 1, 1, 'uint8'), ...
                           'hundredths', numbers(offset + 2, 1, 'uint8'), ...
                           'second', numbers(offset + 3, 1, 'uint8'));
  date = struct('year', numbers(4, 2, 'int16'), 'day', numbers(6, 1, 'int8'), ...
                'month', numbers(7, 1, 'int8'));
  [starts, ends] = times_of(raw, utcOffset);
  records = struct( ...
      'measurementType', numbers(0, 4, 'int32'), ...
      'date', num2cell(date), ...
      'startTime', num2cell(clock(8)), ...
      'endTime', num2cell(clock(12)), ...
      'start', num2cell(starts), ...
      'end', num2cell(ends), ...
      'infoText1', field_texts(raw, 16, 64), ...
      'infoText2', field_texts(raw, 80, 64), ...
      'scans', numbers(144, 4, 'int32'), ...
      'exposureTime', numbers(148, 4, 'single'), ...
      'totalTime', numbers(152, 4, 'single'), ...
      'site', field_texts(raw, 156, 64), ...
      'longitude', numbers(220, 4, 'single'), ...
      'latitude', numbers(224, 4, 'single'), ...
      'azimuth', numbers(228, 4, 'single'), ...
      'elevation', numbers(232, 4, 'single'), ...
      'fileName', field_texts(raw, 236, 1024), ...
      'temperature', numbers(1260, 4, 'single'));
  records = reshape(records, 1, []);
end

% Tests (Octave: test brisel_read_daily). Each builds its daily file byte by byte.
%!function path = daily_file(records, pixels, count)
%!  % A daily file of the 1264-byte records given as columns, spectra 1000*k + pixel.
%!  path = [tempname() '.spe'];
%!  f = fopen(path, 'w');
%!  fwrite(f, [count pixels], 'int32', 0, 'ieee-le');
%!  for k = 1:size(records, 2)
%!    fwrite(f, records(:, k), 'uint8');
%!    fwrite(f, 1000 * (k - 1) + (0:pixels - 1), 'single', 0, 'ieee-le');
%!  end
%!  fclose(f);
%!endfunction
%!function raw = record(varargin)
%!  % A record: type 1, 2017-05-05 10:00:00 to 10:01:00, then the (offset, bytes) given.
%!  raw = zeros(1264, 1, 'uint8');
%!  raw(1) = 1; raw(5:6) = typecast(int16(2017), 'uint8'); raw(7) = 5; raw(8) = 5;
%!  raw(10) = 10; raw(13) = 1; raw(14) = 10;
%!  for k = 1:2:numel(varargin)
%!    raw(varargin{k} + 1:varargin{k} + numel(varargin{k + 1})) = varargin{k + 1};
%!  end
%!endfunction
%!test
%! % 19:00 is 68400 s: the fields are doubles, the times datenums in UTC.
%! path = daily_file([record(9, uint8(19), 13, uint8(19), 12, uint8(5)), record()], 3, 2);
%! [r, s, st] = brisel_read_daily(path);
%! assert(r(1).startTime.hour * 3600, 68400);
%! assert(class(r(1).scans), 'double');
%! assert(datestr(r(1).start, 31), '2017-05-05 19:00:00');
%! assert(datestr(r(1).end, 31), '2017-05-05 19:05:00');
%! assert(s, single([0 1000; 1 1001; 2 1002]));
%! assert(st.state, 'consistent');
%! delete(path);
%!test
%! % The station clock an hour ahead of UTC; an end before the start is the next day.
%! path = daily_file(record(9, uint8(23), 8, uint8(58), 13, uint8(0), 12, uint8(2)), 2, 1);
%! r = brisel_read_daily(path, 'utcOffset', '+01:00');
%! assert(datestr(r.start, 31), '2017-05-05 22:58:00');
%! assert(datestr(r.end, 31), '2017-05-05 23:02:00');
%! delete(path);
%!test
%! % No calendar date-time: 30 February, hour 24, the year 2100's 29 February.
%! path = daily_file([record(), record(7, uint8(2), 6, uint8(30)), record(9, uint8(24)), ...
%!                    record(4, typecast(int16(2100), 'uint8'), 7, uint8(2), 6, uint8(29))], ...
%!                   2, 4);
%! r = brisel_read_daily(path);
%! assert(isnan([r.start]), [false true true true]);
%! delete(path);
%!test
%! % A tail: the counted entries, and how many lie beyond the count.
%! path = daily_file([record(), record()], 2, 1);
%! [r, s, st] = brisel_read_daily(path);
%! assert(numel(r), 1);
%! assert(size(s), [2 1]);
%! assert([st.uncountedEntries st.tailBytes], [1 0]);
%! delete(path);
%!test
%! % Read under the shared lock where flock can be run: a holder makes the reader give up.
%! path = daily_file(record(), 2, 1);
%! [~, ~, st] = brisel_read_daily(path);
%! if st.locked
%!   system(sprintf('flock -x %s sleep 1 >/dev/null 2>&1 & sleep 0.3', path));
%!   tic;
%!   fail = false;
%!   try
%!     brisel_read_daily(path, 'lockTimeout', 0.2);
%!   catch failure
%!     fail = true;
%!     assert(failure.identifier, 'brisel:lockTimeout');
%!     assert(strfind(failure.message, path), 1);
%!   end
%!   assert(fail && toc < 0.65);
%! end
%! delete(path);
%!error <not a daily file \(pixel count 0\)> brisel_read_daily(daily_file([], 0, 0))
%!error <damaged: the header counts 2 entries> brisel_read_daily(daily_file(record(), 2, 2))
%!error <first entry dated in month 13> brisel_read_daily(daily_file(record(7, uint8(13)), 2, 1))
%!error <unknown option> brisel_read_daily(daily_file(record(), 2, 1), 'speed', 1)
%!error <is a directory> brisel_read_daily(tempdir())
