function [records, spectra, state] = brisel_read_daily(path, force)
%BRISEL_READ_DAILY Read a Brisel daily file of spectra.
%   [RECORDS, SPECTRA, STATE] = BRISEL_READ_DAILY(PATH) reads the daily file
%   PATH written by Brisel_Converter: an 8-byte header (entry count, pixel
%   count), then entries of a 1264-byte record followed by the spectrum.
%
%   RECORDS is a 1-by-N struct array, one element per counted entry, in the
%   order of the file. Its fields are those of the record, with their types:
%     measurementType  int32   1 spectrum, 3 zenith, 4 dark, 5 lamp, 8 offset
%     date             struct  year (int16), day (int8), month (int8)
%     startTime        struct  minute, hour, hundredths, second (uint8)
%     endTime          struct  as startTime
%     infoText1        char    free text
%     infoText2        char    free text
%     scans            int32   number of scans
%     exposureTime     single  exposure of one scan, seconds
%     totalTime        single  seconds
%     site             char    site name
%     longitude        single  degrees, as the input file gives it
%     latitude         single  degrees, as the input file gives it
%     azimuth          single  viewing azimuth, degrees
%     elevation        single  viewing elevation, degrees (90 the zenith)
%     fileName         char    file name text from the input
%     temperature      single  as the input file gives it
%   Texts end at their first NUL; each byte is one character (Latin-1).
%
%   SPECTRA is a PIXELS-by-N single matrix: column K is the spectrum of
%   RECORDS(K), its 4-byte values read as IEEE single precision.
%
%   STATE is a struct: state ('consistent', or 'tail' when bytes follow
%   the counted entries, which are then left out), recordCount,
%   pixelCount, length (bytes), completeEntries, tailBytes and
%   uncountedEntries (complete entries beyond the count).
%
%   [...] = BRISEL_READ_DAILY(PATH, true) passes over a first record that
%   looks wrong (as Brisel_Inspect --force does).
%
%   Errors, by identifier:
%     brisel:notDaily    the file is not a daily file: shorter than its
%                        header, a pixel count below 1 (every larger one
%                        is a detector size the converter takes), a
%                        negative entry count, or a first record dated
%                        outside the years 1900 to 2200, months 1 to 12,
%                        days 1 to 31, or of an unknown measurement type;
%                        a file that ends inside its first record is
%                        judged by the fields it holds whole and by the
%                        bytes it holds of the measurement type, which
%                        must begin one of the codes (even with FORCE)
%     brisel:damaged     the header counts more entries than the file holds
%     brisel:cannotRead  the file cannot be opened or read, or is not a
%                        regular file (a directory, a FIFO, a device)
%
%   Example:
%     [r, s] = brisel_read_daily('out/2017/obs_20170506.spe');
%     plot(mean(s(:, [r.measurementType] == 1), 2))
%
%   The Python package brisel reads the same files (brisel.read_daily).

  if nargin < 2
    force = false;
  end
  % Only a regular file is opened: the open of a FIFO would wait for a writer, and a device or
  % a directory is no daily file.
  if exist(path, 'file') ~= 0 && ~isfile(path)
    if isfolder(path)
      error('brisel:cannotRead', '%s: is a directory, not a daily file', path);
    end
    error('brisel:cannotRead', '%s: is not a regular file, so not a daily file', path);
  end
  [fid, message] = fopen(path, 'r', 'ieee-le');
  if fid < 0
    error('brisel:cannotRead', '%s: cannot open this file for reading: %s', path, message);
  end
  cleanup = onCleanup(@() fclose(fid));

  kRecordSize = 1264;
  kHeaderSize = 8;

  fseek(fid, 0, 'eof');
  fileLength = ftell(fid);
  fseek(fid, 0, 'bof');
  header = fread(fid, 2, 'int32=>double');
  % A header value that the file ends inside of reads as 0.
  header(end + 1:2) = 0;
  recordCount = header(1);
  pixelCount = header(2);

  state = struct('state', '', 'recordCount', recordCount, 'pixelCount', pixelCount, ...
                 'length', fileLength, 'completeEntries', 0, 'tailBytes', 0, ...
                 'uncountedEntries', 0);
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
    fseek(fid, kHeaderSize, 'bof');
    first = fread(fid, held, 'uint8=>uint8');
    if numel(first) < held
      error('brisel:cannotRead', '%s: cannot read its first record', path);
    end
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

  n = recordCount;
  % Records: 1264 bytes, then the spectrum skipped; spectra: the values, then the next record
  % skipped.
  raw = zeros(kRecordSize, 0, 'uint8');
  spectra = zeros(pixelCount, 0, 'single');
  if n > 0
    fseek(fid, kHeaderSize, 'bof');
    raw = fread(fid, [kRecordSize, n], sprintf('%d*uint8=>uint8', kRecordSize), 4 * pixelCount);
    fseek(fid, kHeaderSize + kRecordSize, 'bof');
    spectra = fread(fid, [pixelCount, n], sprintf('%d*float32=>single', pixelCount), ...
                    kRecordSize);
  end
  if size(raw, 2) ~= n || size(spectra, 2) ~= n
    error('brisel:cannotRead', '%s: cannot read the %d counted entries', path, n);
  end
  records = records_of(raw);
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
    year = field_values(bytes, 4, 2, 'int16');
    begins = year >= 1900 && year <= 2200;
  end
  if begins && held >= 7
    day = field_values(bytes, 6, 1, 'int8');
    begins = day >= 1 && day <= 31;
  end
  if begins && held >= 8
    month = field_values(bytes, 7, 1, 'int8');
    begins = month >= 1 && month <= 12;
  end
end

function reason = first_record_reason(raw)
  year = field_values(raw, 4, 2, 'int16');
  day = field_values(raw, 6, 1, 'int8');
  month = field_values(raw, 7, 1, 'int8');
  type = field_values(raw, 0, 4, 'int32');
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

% The values of one field of every record (a column of `raw` each), as a row.
function values = field_values(raw, offset, bytes, type)
  block = raw(offset + 1:offset + bytes, :);
  values = typecast(block(:)', type);
  [~, ~, endian] = computer();
  if endian == 'B'
    values = swapbytes(values);
  end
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

function records = records_of(raw)
  numbers = @(offset, bytes, type) num2cell(field_values(raw, offset, bytes, type));
  clock = @(offset) struct('minute', numbers(offset, 1, 'uint8'), ...
                           'hour', numbers(offset + 1, 1, 'uint8'), ...
                           'hundredths', numbers(offset + 2, 1, 'uint8'), ...
                           'second', numbers(offset + 3, 1, 'uint8'));
  date = struct('year', numbers(4, 2, 'int16'), 'day', numbers(6, 1, 'int8'), ...
                'month', numbers(7, 1, 'int8'));
  startTime = clock(8);
  endTime = clock(12);
  records = struct( ...
      'measurementType', numbers(0, 4, 'int32'), ...
      'date', num2cell(date), ...
      'startTime', num2cell(startTime), ...
      'endTime', num2cell(endTime), ...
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
